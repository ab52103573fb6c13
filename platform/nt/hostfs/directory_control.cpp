// IRP_MJ_DIRECTORY_CONTROL, IRP_MN_QUERY_DIRECTORY with FileIdBothDirectoryInformation: the entries of an
// open directory (without "." and ".."), read from the directory as the queries go on, so that an open holds
// no more of a large directory than one batch of entries; entries gone since they were read are left out.
// The pattern of the first query (or of a restart) holds for the scan.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/file_attribute_flags.h"
#include "platform/base/posix_file_facts.h"
#include "platform/base/wildcard_match.h"
#include "platform/nt/directory_information.h"
#include "platform/nt/file_information.h"
#include "platform/nt/hostfs/dispatch.h"
#include "platform/nt/hostfs/faults.h"
#include "platform/nt/hostfs/statx_times.h"
#include "platform/nt/hostfs/status_from_errno.h"

namespace zvnt::hostfs {

namespace {

// The entries of a directory, read in batches at the descriptor's own position: reading takes no descriptor
// besides the open's.
class EntryReader {
 public:
  // From the first entry again.
  NTSTATUS Restart(int fd) {
    m_at = m_filled = 0;
    return ::lseek(fd, 0, SEEK_SET) == 0 ? STATUS_SUCCESS : StatusFromErrno(errno);
  }

  // The next name but "." and ".."; none at the end, or on an error (*status).
  std::optional<std::string> Next(int fd, NTSTATUS* status) {
    for (;;) {
      if (m_at == m_filled) {
        m_batch.resize(kBatchBytes);
        const ssize_t got = ::getdents64(fd, m_batch.data(), m_batch.size());
        if (got < 0) *status = StatusFromErrno(errno);
        if (got <= 0) return std::nullopt;
        m_at = 0;
        m_filled = static_cast<size_t>(got);
      }
      const auto* entry = reinterpret_cast<const struct dirent64*>(m_batch.data() + m_at);
      m_at += entry->d_reclen;
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) return entry->d_name;
    }
  }

 private:
  static constexpr size_t kBatchBytes = 4096;
  std::vector<char> m_batch;  // read, taken up to m_at
  size_t m_at = 0;
  size_t m_filled = 0;
};

}  // namespace

struct DirectoryListing {
  EntryReader reader;                // where the queries have come to
  std::optional<std::string> held;   // read, but it did not fit in the last query's buffer
  NTSTATUS failed = STATUS_SUCCESS;  // a read that failed after the last query's entries: the next one's answer
  std::u16string pattern;            // empty: every entry
};

void DirectoryListingDeleter::operator()(DirectoryListing* listing) const { delete listing; }

namespace {

constexpr ULONG kNameOffset = offsetof(FILE_ID_BOTH_DIR_INFORMATION, FileName);

}  // namespace

// On a descriptor of its own, so that a listing going on through the same open keeps its place.
NTSTATUS DirectoryNames(int fd, std::vector<std::string>* names) {
  const int own = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return StatusFromErrno(errno);
  EntryReader reader;
  NTSTATUS status = STATUS_SUCCESS;
  while (auto name = reader.Next(own, &status)) names->push_back(std::move(*name));
  ::close(own);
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
    const NTSTATUS status = listing->reader.Restart(ccb->Fd);
    if (!NT_SUCCESS(status)) return CompleteRequest(irp, status);
    if (const PUNICODE_STRING pattern = stack->Parameters.QueryDirectory.FileName) {
      listing->pattern = zvnt::View(*pattern);
      if (listing->pattern == u"*") listing->pattern.clear();
    }
    ccb->Listing = std::move(listing);
  }
  DirectoryListing& listing = *ccb->Listing;
  if (!NT_SUCCESS(listing.failed)) return CompleteRequest(irp, std::exchange(listing.failed, STATUS_SUCCESS));
  const bool single = (stack->Flags & SL_RETURN_SINGLE_ENTRY) != 0;
  ULONG used = 0, last = 0;
  bool any = false;
  NTSTATUS read = STATUS_SUCCESS;
  for (;;) {
    std::optional<std::string> next = std::move(listing.held);
    listing.held.reset();
    if (!next) {
      const Faults::Decision fault = volume.Backing.InjectedFaults.Next(FaultOp::List);
      if (fault.fail) {
        read = fault.status;
      } else {
        next = listing.reader.Next(ccb->Fd, &read);
      }
    }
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
  listing.failed = read;  // the listing is not whole: said with the next query rather than lost
  if (!any) return CompleteRequest(irp, first && !listing.pattern.empty() ? STATUS_NO_SUCH_FILE : STATUS_NO_MORE_FILES);
  return CompleteRequest(irp, STATUS_SUCCESS, last + kNameOffset +
                                                  reinterpret_cast<FILE_ID_BOTH_DIR_INFORMATION*>(out + last)->FileNameLength);
}

}  // namespace zvnt::hostfs
