// IRP_MJ_DIRECTORY_CONTROL, IRP_MN_QUERY_DIRECTORY with FileIdBothDirectoryInformation: the entries of an
// open directory (without "." and ".."), read from the directory as the queries go on, so that an open holds
// no more of a large directory than one name; entries gone since they were read are left out. The pattern of
// the first query (or of a restart) holds for the scan.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/file_attribute_flags.h"
#include "platform/base/posix_file_facts.h"
#include "platform/base/wildcard_match.h"
#include "platform/nt/directory_information.h"
#include "platform/nt/file_information.h"
#include "platform/nt/hostfs/dispatch.h"
#include "platform/nt/hostfs/statx_times.h"
#include "platform/nt/hostfs/status_from_errno.h"

namespace zvnt::hostfs {

struct DirectoryListing {
  ~DirectoryListing() {
    if (dir != nullptr) ::closedir(dir);
  }
  DIR* dir = nullptr;                // a descriptor of its own, where the queries have come to
  std::optional<std::string> held;   // read, but it did not fit in the last query's buffer
  std::u16string pattern;            // empty: every entry
};

void DirectoryListingDeleter::operator()(DirectoryListing* listing) const { delete listing; }

namespace {

constexpr ULONG kNameOffset = offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName);

// A stream of the directory's entries from its first, on a descriptor of its own.
DIR* OpenStream(int fd, NTSTATUS* status) {
  const int copy = ::dup(fd);
  if (copy < 0) {
    *status = StatusFromErrno(errno);
    return nullptr;
  }
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    *status = StatusFromErrno(errno);
    ::close(copy);
    return nullptr;
  }
  ::rewinddir(dir);
  return dir;
}

// The next name of the stream but "." and ".."; none at the end, or on an error (*status).
std::optional<std::string> NextName(DIR* dir, NTSTATUS* status) {
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) *status = StatusFromErrno(errno);
      return std::nullopt;
    }
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return entry->d_name;
  }
}

}  // namespace

NTSTATUS DirectoryNames(int fd, std::vector<std::string>* names) {
  NTSTATUS status = STATUS_SUCCESS;
  DIR* dir = OpenStream(fd, &status);
  if (dir == nullptr) return status;
  while (auto name = NextName(dir, &status)) names->push_back(std::move(*name));
  ::closedir(dir);
  return status;
}

namespace {


// Writes one record at `out` when it fits in `room`; returns its size (aligned), 0 when it does not fit.
ULONG WriteEntry(const struct statx& st, const std::u16string& name, BYTE* out, ULONG room) {
  const ULONG nameBytes = static_cast<ULONG>(name.size() * sizeof(WCHAR));
  if (kNameOffset + nameBytes > room) return 0;
  FILE_ID_BOTH_DIR_INFORMATION info{};
  info.CreationTime = CreationTicksOf(st);
  info.LastAccessTime = TicksOf(st.stx_atime);
  info.LastWriteTime = TicksOf(st.stx_mtime);
  info.ChangeTime = TicksOf(st.stx_ctime);
  info.EndOfFile.QuadPart = static_cast<LONGLONG>(st.stx_size);
  info.AllocationSize.QuadPart = static_cast<LONGLONG>(st.stx_blocks) * 512;
  struct stat mode {};
  mode.st_mode = st.stx_mode;
  info.FileAttributes = zv::FileAttributesOf(mode);
  if (S_ISLNK(st.stx_mode)) info.FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;  // the entry is the link itself
  info.FileNameLength = nameBytes;
  info.FileId.QuadPart = static_cast<LONGLONG>(st.stx_ino);
  std::memcpy(out, &info, kNameOffset);
  std::memcpy(out + kNameOffset, name.data(), nameBytes);
  return (kNameOffset + nameBytes + 7) & ~7u;
}

}  // namespace

NTSTATUS DirectoryControl(Volume& volume, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  PFILE_OBJECT file = stack->FileObject;
  const NTSTATUS check = CheckFileRequest(volume, file);
  if (!NT_SUCCESS(check)) return CompleteRequest(irp, check);
  if (stack->MinorFunction != IRP_MN_QUERY_DIRECTORY) return CompleteRequest(irp, STATUS_INVALID_DEVICE_REQUEST);
  Fcb* fcb = FcbOf(file);
  Ccb* ccb = CcbOf(file);
  if (!fcb->Directory) return CompleteRequest(irp, STATUS_INVALID_PARAMETER);
  if (!(ccb->Access & FILE_LIST_DIRECTORY)) return CompleteRequest(irp, STATUS_ACCESS_DENIED);
  if (stack->Parameters.QueryDirectory.FileInformationClass != FileIdBothDirectoryInformation) {
    return CompleteRequest(irp, STATUS_INVALID_INFO_CLASS);
  }
  auto* out = static_cast<BYTE*>(irp->MdlAddress != nullptr ? MmGetSystemAddressForMdlSafe(irp->MdlAddress, NormalPagePriority)
                                                            : irp->UserBuffer);
  const ULONG length = stack->Parameters.QueryDirectory.Length;
  if (out == nullptr || length < kNameOffset) return CompleteRequest(irp, STATUS_INFO_LENGTH_MISMATCH);

  const bool first = ccb->Listing == nullptr || (stack->Flags & SL_RESTART_SCAN);
  if (first) {
    DirectoryListingPtr listing(new DirectoryListing);
    NTSTATUS status = STATUS_SUCCESS;
    listing->dir = OpenStream(ccb->Fd, &status);
    if (listing->dir == nullptr) return CompleteRequest(irp, status);
    if (const PUNICODE_STRING pattern = stack->Parameters.QueryDirectory.FileName) {
      listing->pattern = zvnt::View(*pattern);
      if (listing->pattern == u"*") listing->pattern.clear();
    }
    ccb->Listing = std::move(listing);
  }
  DirectoryListing& listing = *ccb->Listing;
  const bool single = (stack->Flags & SL_RETURN_SINGLE_ENTRY) != 0;
  ULONG used = 0, last = 0;
  bool any = false;
  NTSTATUS read = STATUS_SUCCESS;
  for (;;) {
    std::optional<std::string> next = std::move(listing.held);
    listing.held.reset();
    if (!next) next = NextName(listing.dir, &read);
    if (!next) break;
    const std::string& name = *next;
    const std::u16string wide = zvnt::FromUtf8(name);
    // Case counts, as it does in names on the volume.
    if (!listing.pattern.empty() && !zv::WildcardMatch(listing.pattern, wide, zv::NameCase::Sensitive)) continue;
    struct statx st {};
    if (::statx(ccb->Fd, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) continue;
    const ULONG size = WriteEntry(st, wide, out + used, length - used);
    if (size == 0) {
      listing.held = std::move(next);  // the next query's first
      if (!any) return CompleteRequest(irp, STATUS_BUFFER_OVERFLOW);
      break;
    }
    if (any) {
      const ULONG link = used - last;
      std::memcpy(out + last, &link, sizeof(link));
    }
    any = true;
    last = used;
    used = used + size <= length ? used + size : length;
    if (single) break;
  }
  if (!any && !NT_SUCCESS(read)) return CompleteRequest(irp, read);
  if (!any) return CompleteRequest(irp, first && !listing.pattern.empty() ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES);
  return CompleteRequest(irp, STATUS_SUCCESS, last + kNameOffset +
                                                  reinterpret_cast<FILE_ID_BOTH_DIR_INFORMATION*>(out + last)->FileNameLength);
}

}  // namespace zvnt::hostfs
