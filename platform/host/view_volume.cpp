/*
 * Turns operations on UTF-8 paths into native requests on one volume. Open builds the full device
 * name, creates a synchronous handle, takes a reference to its file object and hands both out as
 * one ViewHandle. Methods that start from a path alone open it first; the others work on a
 * ViewHandle the caller already has. Requests go by the handle, except paging and fast reads,
 * which go by the file object. The volume object holds only its device name, and no method here
 * changes that.
 */
#include "platform/host/view_volume.h"

#include <limits.h>

#include <cstdlib>
#include <cstring>

#include "platform/base/file_attribute_flags.h"
#include "platform/base/utf.h"
#include "platform/nt/create_file.h"
#include "platform/nt/directory_information.h"
#include "platform/nt/ea_information.h"
#include "platform/nt/file_requests.h"
#include "platform/nt/mdl.h"
#include "platform/nt/raise_status.h"
#include "platform/nt/unicode_string.h"

namespace zv {

namespace {

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Must stay a multiple of 8: ListNext allocates it as 64-bit words but passes the whole figure as
// the length.
constexpr ULONG kListingBytes = 16 * 1024;
// The largest even number a USHORT holds: 32767 UTF-16 units of two bytes.
constexpr size_t kMaxNameBytes = 0xFFFE;

// The result points into `text`, which must outlive it and stay unchanged. The byte count has to
// fit a USHORT, which FullName's limit ensures, and no terminator is counted.
UNICODE_STRING Counted(std::u16string& text) {
  const auto bytes = static_cast<USHORT>(text.size() * sizeof(WCHAR));
  return UNICODE_STRING{bytes, bytes, text.data()};
}

// Yields one record for each field that is set, so an unset field is never mentioned to the file
// system. With none set the buffer is empty, which Open passes as null and SetOwnership takes as
// nothing to do.
std::vector<BYTE> LxAttributes(const PosixOwnership& ownership) {
  std::vector<BYTE> ea;
  if (ownership.Uid) zvnt::AppendUlongEa(ea, kLxUidEa, *ownership.Uid);
  if (ownership.Gid) zvnt::AppendUlongEa(ea, kLxGidEa, *ownership.Gid);
  if (ownership.Mode) zvnt::AppendUlongEa(ea, kLxModeEa, *ownership.Mode);
  return ea;
}

}  // namespace

// Takes over both the handle and one reference to the file object; the destructor gives up each
// once, so a second owner of the same pair would release them twice.
ViewHandle::ViewHandle(HANDLE handle, PFILE_OBJECT file, bool nonCached)
    : m_handle(handle), m_file(file), m_nonCached(nonCached) {}

ViewHandle::~ViewHandle() {
  ObDereferenceObject(m_file);
  ZwClose(m_handle);
}

ViewVolume::ViewVolume(std::u16string deviceName) : m_device(std::move(deviceName)) {}

// The path is joined straight to the device name, so it must begin with a slash; an empty one
// becomes the root's. On the device \Device\HarddiskVolume1, "/a/b" gives
// \Device\HarddiskVolume1\a\b as the name. After a failure `name` may hold a partial result.
NTSTATUS ViewVolume::FullName(const std::string& path, std::u16string* name) const {
  // A name that is not UTF-8 has no exact wide spelling; a lossy one would name another file.
  const auto wide = Utf8ToUtf16Strict(path.empty() ? "/" : path);
  if (!wide) return STATUS_OBJECT_NAME_INVALID;
  *name = m_device + *wide;
  // A counted name holds at most this many bytes; a longer one would name another file.
  if (name->size() * sizeof(WCHAR) > kMaxNameBytes) return STATUS_NAME_TOO_LONG;
  // Starts after the device name, whose own backslashes are legal, and so judges only the part
  // that came from `path`.
  for (size_t i = m_device.size(); i < name->size(); ++i) {
    // A backslash inside a Linux name has no Windows spelling.
    if ((*name)[i] == u'\\') return STATUS_OBJECT_NAME_INVALID;
    if ((*name)[i] == u'/') (*name)[i] = u'\\';
  }
  return STATUS_SUCCESS;
}

NTSTATUS ViewVolume::Open(const std::string& path, const ViewOpen& how, std::unique_ptr<ViewHandle>* handle,
                          ULONG_PTR* information) const {
  std::u16string name;
  const NTSTATUS named = FullName(path, &name);
  if (!NT_SUCCESS(named)) return named;
  UNICODE_STRING nameString = Counted(name);
  OBJECT_ATTRIBUTES attributes{};
  // OBJ_CASE_INSENSITIVE is left out, so the request asks for the name in its exact case, as Linux
  // callers expect.
  InitializeObjectAttributes(&attributes, &nameString, 0, nullptr, nullptr);
  std::vector<BYTE> ea = LxAttributes(how.Ownership);
  HANDLE h = nullptr;
  IO_STATUS_BLOCK iosb{};
  // Synchronous I/O requires SYNCHRONIZE on the handle, so it is added whatever access the caller
  // chose. Sharing read, write and delete keeps this open from shutting out others by its share
  // mode.
  const NTSTATUS status =
      ZwCreateFile(&h, how.Access | SYNCHRONIZE, &attributes, &iosb, nullptr, how.Attributes, kShareAll,
                   how.Disposition, how.Options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, ea.empty() ? nullptr : ea.data(),
                   static_cast<ULONG>(ea.size()));
  if (!NT_SUCCESS(status)) return status;
  PVOID object = nullptr;
  // Paging and fast reads need the file object, not the handle. Nothing owns the handle until a
  // ViewHandle is made, so a failure here has to close it.
  const NTSTATUS referenced = ObReferenceObjectByHandle(h, 0, *IoFileObjectType, KernelMode, &object, nullptr);
  if (!NT_SUCCESS(referenced)) {
    ZwClose(h);
    return referenced;
  }
  // Tells what the create did, such as FILE_OPENED or FILE_CREATED, for a caller whose disposition
  // allows either.
  if (information != nullptr) *information = iosb.Information;
  *handle = std::make_unique<ViewHandle>(h, static_cast<PFILE_OBJECT>(object),
                                         (how.Options & FILE_NO_INTERMEDIATE_BUFFERING) != 0);
  return STATUS_SUCCESS;
}

NTSTATUS ViewVolume::Stat(const ViewHandle& handle, FILE_STAT_LX_INFORMATION* info) const {
  IO_STATUS_BLOCK iosb{};
  return ZwQueryInformationFile(handle.Handle(), &iosb, info, sizeof(*info), FileStatLxInformation);
}

NTSTATUS ViewVolume::OpenAndStat(const std::string& path, const ViewOpen& how, std::unique_ptr<ViewHandle>* handle,
                                 FILE_STAT_LX_INFORMATION* info) const {
  NTSTATUS status = Open(path, how, handle);
  if (NT_SUCCESS(status)) status = Stat(**handle, info);
  // The caller gets both results or no handle: a failed query closes the fresh open, and a failed
  // open also drops whatever `handle` held before.
  if (!NT_SUCCESS(status)) handle->reset();
  return status;
}

NTSTATUS ViewVolume::StatPath(const std::string& path, FILE_STAT_LX_INFORMATION* info) const {
  std::unique_ptr<ViewHandle> handle;
  return OpenAndStat(path, ViewOpen{}, &handle, info);
}

NTSTATUS ViewVolume::LinkTarget(const std::string& path, std::string* target) const {
  std::unique_ptr<ViewHandle> handle;
  NTSTATUS status = Open(path, ViewOpen{}, &handle);
  if (!NT_SUCCESS(status)) return status;
  constexpr ULONG kHeader = offsetof(LX_SYMLINK_REPARSE_BUFFER, Target);
  // Room for the header and a target of PATH_MAX bytes. The 64-bit words keep the record aligned,
  // and adding 7 before dividing rounds up: 13 bytes would take 2 words.
  std::vector<std::uint64_t> buffer((kHeader + PATH_MAX + 7) / 8);
  IO_STATUS_BLOCK iosb{};
  status = zvnt::FsControlFile(handle->Handle(), &iosb, FSCTL_GET_REPARSE_POINT, buffer.data(),
                               static_cast<ULONG>(buffer.size() * 8));
  if (!NT_SUCCESS(status)) return status;
  const auto* link = reinterpret_cast<const LX_SYMLINK_REPARSE_BUFFER*>(buffer.data());
  // The length test also keeps the subtraction below from wrapping around on a short reply.
  if (iosb.Information < kHeader || link->ReparseTag != IO_REPARSE_TAG_LX_SYMLINK) return STATUS_NOT_A_REPARSE_POINT;
  // The target has no terminator; its length is whatever the reply holds past the header, so
  // kHeader + 5 bytes give a target of 5.
  target->assign(link->Target, iosb.Information - kHeader);
  return STATUS_SUCCESS;
}

NTSTATUS ViewVolume::PagingRead(const ViewHandle& handle, LONGLONG offset, void* buffer, ULONG length,
                                ULONG* read) const {
  *read = 0;
  PMDL mdl = IoAllocateMdl(buffer, length, FALSE, FALSE, nullptr);
  if (mdl == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  NTSTATUS status = STATUS_SUCCESS;
  try {
    // A read from the volume writes into the buffer, hence write access to its pages. Failure is
    // raised, not returned; catching it here lets the MDL still be freed below.
    MmProbeAndLockPages(mdl, KernelMode, IoWriteAccess);
  } catch (const zvnt::RaisedStatus& raised) {
    status = raised.status;
  }
  // Unlocking is valid only after a successful lock and must come before IoFreeMdl, which both
  // outcomes reach.
  if (NT_SUCCESS(status)) {
    LARGE_INTEGER at;
    at.QuadPart = offset;
    IO_STATUS_BLOCK iosb{};
    status = IoPageRead(handle.File(), mdl, &at, nullptr, &iosb);
    MmUnlockPages(mdl);
    if (NT_SUCCESS(status)) *read = static_cast<ULONG>(iosb.Information);
  }
  IoFreeMdl(mdl);
  // Reading at the end is no error to callers: they see success with `read` still 0.
  return status == STATUS_END_OF_FILE ? STATUS_SUCCESS : status;
}

NTSTATUS ViewVolume::CachedRead(const ViewHandle& handle, LONGLONG offset, void* buffer, ULONG length,
                                ULONG* read) const {
  IO_STATUS_BLOCK iosb{};
  // False means that fast I/O declined, and the whole request is made again as a paging read, so
  // the buffer and length must meet PagingRead's rules from the start. True means `iosb` holds the
  // outcome, which may still be a failure.
  if (!zvnt::TryFastIoRead(handle.File(), offset, length, buffer, 0, &iosb)) {
    return PagingRead(handle, offset, buffer, length, read);
  }
  *read = NT_SUCCESS(iosb.Status) ? static_cast<ULONG>(iosb.Information) : 0;
  return iosb.Status == STATUS_END_OF_FILE ? STATUS_SUCCESS : iosb.Status;
}

NTSTATUS ViewVolume::Read(const ViewHandle& handle, LONGLONG offset, void* buffer, ULONG length, ULONG* read) const {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  IO_STATUS_BLOCK iosb{};
  const NTSTATUS status = ZwReadFile(handle.Handle(), nullptr, nullptr, nullptr, &iosb, buffer, length, &at, nullptr);
  *read = NT_SUCCESS(status) ? static_cast<ULONG>(iosb.Information) : 0;
  // Keeps the same contract as PagingRead: the end of the file is success with zero bytes.
  return status == STATUS_END_OF_FILE ? STATUS_SUCCESS : status;
}

NTSTATUS ViewVolume::Write(const ViewHandle& handle, LONGLONG offset, const void* buffer, ULONG length,
                           ULONG* written) const {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  IO_STATUS_BLOCK iosb{};
  // The native call takes a non-const pointer, although a write only reads from the buffer.
  const NTSTATUS status = ZwWriteFile(handle.Handle(), nullptr, nullptr, nullptr, &iosb, const_cast<void*>(buffer),
                                      length, &at, nullptr);
  *written = NT_SUCCESS(status) ? static_cast<ULONG>(iosb.Information) : 0;
  return status;
}

NTSTATUS ViewVolume::Flush(const ViewHandle& handle) const {
  IO_STATUS_BLOCK iosb{};
  return ZwFlushBuffersFile(handle.Handle(), &iosb);
}

NTSTATUS ViewVolume::SetEndOfFile(const ViewHandle& handle, LONGLONG size) const {
  FILE_END_OF_FILE_INFORMATION info{};
  info.EndOfFile.QuadPart = size;
  IO_STATUS_BLOCK iosb{};
  return ZwSetInformationFile(handle.Handle(), &iosb, &info, sizeof(info), FileEndOfFileInformation);
}

NTSTATUS ViewVolume::SetTimes(const ViewHandle& handle, LONGLONG lastAccess, LONGLONG lastWrite) const {
  FILE_BASIC_INFORMATION info{};
  // With -1 here the request sets neither creation nor change time. The file attributes stay 0
  // from the initializer, which means no change to them either.
  info.CreationTime.QuadPart = -1;
  info.ChangeTime.QuadPart = -1;
  info.LastAccessTime.QuadPart = lastAccess;
  info.LastWriteTime.QuadPart = lastWrite;
  IO_STATUS_BLOCK iosb{};
  return ZwSetInformationFile(handle.Handle(), &iosb, &info, sizeof(info), FileBasicInformation);
}

NTSTATUS ViewVolume::SetOwnership(const ViewHandle& handle, const PosixOwnership& ownership) const {
  std::vector<BYTE> ea = LxAttributes(ownership);
  if (ea.empty()) return STATUS_SUCCESS;
  IO_STATUS_BLOCK iosb{};
  return ZwSetEaFile(handle.Handle(), &iosb, ea.data(), static_cast<ULONG>(ea.size()));
}

NTSTATUS ViewVolume::SetName(const ViewHandle& handle, const std::string& newPath, bool replace,
                             FILE_INFORMATION_CLASS kind) const {
  std::u16string name;
  const NTSTATUS named = FullName(newPath, &name);
  if (!NT_SUCCESS(named)) return named;
  // A link record is laid out as a rename record.
  const size_t bytes = offsetof(FILE_RENAME_INFORMATION, FileName) + name.size() * sizeof(WCHAR);
  // The name runs on past the fixed fields, so the record is sized by hand. The request is told
  // the exact `bytes`; only the allocation is rounded up to whole words, for alignment.
  std::vector<std::uint64_t> record((bytes + 7) / 8);
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(record.data());
  info->ReplaceIfExists = replace;
  // FullName gives a complete name from the device down, so there is no directory for it to be
  // relative to.
  info->RootDirectory = nullptr;
  // Counted in bytes and without a terminator: a name of 30 units gives 60.
  info->FileNameLength = static_cast<ULONG>(name.size() * sizeof(WCHAR));
  std::memcpy(info->FileName, name.data(), info->FileNameLength);
  IO_STATUS_BLOCK iosb{};
  return ZwSetInformationFile(handle.Handle(), &iosb, info, static_cast<ULONG>(bytes), kind);
}

NTSTATUS ViewVolume::Rename(const ViewHandle& handle, const std::string& newPath, bool replace) const {
  return SetName(handle, newPath, replace, FileRenameInformation);
}

NTSTATUS ViewVolume::Link(const ViewHandle& handle, const std::string& newPath) const {
  return SetName(handle, newPath, false, FileLinkInformation);
}

NTSTATUS ViewVolume::MakeSymbolicLink(const std::string& path, const std::string& target,
                                      const PosixOwnership& ownership, std::unique_ptr<ViewHandle>* handle) const {
  constexpr ULONG kHeader = offsetof(LX_SYMLINK_REPARSE_BUFFER, Target);
  // LinkTarget reserves PATH_MAX bytes for the target, so any target below that limit can be read
  // back whole.
  if (target.empty() || target.size() >= PATH_MAX) return STATUS_INVALID_PARAMETER;
  ViewOpen how;
  // DELETE is asked for the cleanup below, which removes the file through this same handle.
  // FILE_CREATE fails on an existing name, so that cleanup can only hit a file made here.
  how.Access = FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES | DELETE;
  how.Disposition = FILE_CREATE;
  how.Options = FILE_NON_DIRECTORY_FILE;
  how.Ownership = ownership;
  std::unique_ptr<ViewHandle> made;
  NTSTATUS status = Open(path, how, &made);
  if (!NT_SUCCESS(status)) return status;
  const ULONG length = kHeader + static_cast<ULONG>(target.size());
  std::vector<std::uint64_t> buffer((length + 7) / 8);
  auto* link = reinterpret_cast<LX_SYMLINK_REPARSE_BUFFER*>(buffer.data());
  link->ReparseTag = IO_REPARSE_TAG_LX_SYMLINK;
  // Counts from the version field through the target and leaves out the fields before them; the
  // request itself is given the full `length`.
  link->ReparseDataLength = static_cast<USHORT>(length - offsetof(LX_SYMLINK_REPARSE_BUFFER, Version));
  link->Version = LX_SYMLINK_VERSION;
  std::memcpy(link->Target, target.data(), target.size());
  IO_STATUS_BLOCK iosb{};
  status = zvnt::FsControlFile(made->Handle(), &iosb, FSCTL_SET_REPARSE_POINT, buffer.data(), 0, length);
  if (!NT_SUCCESS(status)) {
    // The empty file made for the link goes again (if the file system has not taken it already).
    FILE_DISPOSITION_INFORMATION_EX gone{FILE_DISPOSITION_DELETE | FILE_DISPOSITION_POSIX_SEMANTICS};
    // The result is ignored on purpose: the caller should learn why the link could not be made,
    // not how the cleanup went.
    ZwSetInformationFile(made->Handle(), &iosb, &gone, sizeof(gone), FileDispositionInformationEx);
    return status;
  }
  *handle = std::move(made);
  return STATUS_SUCCESS;
}

NTSTATUS ViewVolume::Delete(const std::string& path, bool directory) const {
  ViewOpen how;
  how.Access = DELETE | FILE_READ_ATTRIBUTES;
  // The wrong kind fails the open, before anything is marked for deletion. A symbolic link is
  // opened as itself, so its target stays.
  how.Options = directory ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE;
  std::unique_ptr<ViewHandle> handle;
  NTSTATUS status = Open(path, how, &handle);
  if (!NT_SUCCESS(status)) return status;
  // Applications expect the name gone at once, even while another process holds the file open.
  FILE_DISPOSITION_INFORMATION_EX info{FILE_DISPOSITION_DELETE | FILE_DISPOSITION_POSIX_SEMANTICS};
  IO_STATUS_BLOCK iosb{};
  return ZwSetInformationFile(handle->Handle(), &iosb, &info, sizeof(info), FileDispositionInformationEx);
}

NTSTATUS ViewVolume::Lock(const ViewHandle& handle, LONGLONG offset, LONGLONG length, ULONG key,
                          bool exclusive) const {
  IO_STATUS_BLOCK iosb{};
  // Without SL_FAIL_IMMEDIATELY a conflicting lock would hold up the calling thread; with it the
  // conflict comes back at once as a status.
  const auto flags = static_cast<UCHAR>(SL_ADVISORY_LOCK | SL_FAIL_IMMEDIATELY | (exclusive ? SL_EXCLUSIVE_LOCK : 0));
  return zvnt::LockFileRange(handle.Handle(), &iosb, offset, length, key, flags);
}

NTSTATUS ViewVolume::Unlock(const ViewHandle& handle, LONGLONG offset, LONGLONG length, ULONG key) const {
  IO_STATUS_BLOCK iosb{};
  // The advisory flag is repeated so that the request names the same sort of lock that Lock took.
  return zvnt::UnlockFileRange(handle.Handle(), &iosb, offset, length, key, SL_ADVISORY_LOCK);
}

NTSTATUS ViewVolume::ListNext(const ViewHandle& directory, bool restart, std::vector<ViewEntry>* entries) const {
  std::vector<std::uint64_t> buffer(kListingBytes / 8);
  IO_STATUS_BLOCK iosb{};
  // The place in the listing is kept by the open, not by this object, so two listings through one
  // handle would disturb each other.
  const NTSTATUS status =
      ZwQueryDirectoryFile(directory.Handle(), nullptr, nullptr, nullptr, &iosb, buffer.data(), kListingBytes,
                           FileIdBothDirectoryInformation, FALSE, nullptr, restart);
  // A first query that matches nothing has a status of its own; callers need to test for just one
  // end of the listing.
  if (status == STATUS_NO_SUCH_FILE) return STATUS_NO_MORE_FILES;
  if (!NT_SUCCESS(status)) return status;
  const auto* bytes = reinterpret_cast<const BYTE*>(buffer.data());
  // Offsets are relative to the current record: steps of 120 and 112 take `at` from 0 to 120 to
  // 232. A zero step marks the last record, so it is tested after the record is used. A successful
  // query holds at least one record.
  for (ULONG at = 0;;) {
    const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(bytes + at);
    // The name is not terminated and its length is in bytes, so it is halved to count UTF-16
    // units.
    entries->push_back(ViewEntry{zvnt::ToUtf8(std::u16string_view(info->FileName, info->FileNameLength / sizeof(WCHAR))),
                                 static_cast<ULONGLONG>(info->FileId.QuadPart),
                                 (info->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                                 (info->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0});
    if (info->NextEntryOffset == 0) return STATUS_SUCCESS;
    at += info->NextEntryOffset;
  }
}

NTSTATUS ViewVolume::Space(ViewSpace* space) const {
  std::unique_ptr<ViewHandle> root;
  NTSTATUS status = Open("", ViewOpen{}, &root);
  if (!NT_SUCCESS(status)) return status;
  FILE_FS_SIZE_INFORMATION info{};
  IO_STATUS_BLOCK iosb{};
  status = ZwQueryVolumeInformationFile(root->Handle(), &iosb, &info, sizeof(info), FileFsSizeInformation);
  if (!NT_SUCCESS(status)) return status;
  space->TotalUnits = static_cast<ULONGLONG>(info.TotalAllocationUnits.QuadPart);
  space->FreeUnits = static_cast<ULONGLONG>(info.AvailableAllocationUnits.QuadPart);
  // Eight sectors of 512 bytes make a unit of 4096; the two counts above become bytes when
  // multiplied by this.
  space->UnitBytes = info.SectorsPerAllocationUnit * info.BytesPerSector;
  space->SectorBytes = info.BytesPerSector;
  return STATUS_SUCCESS;
}

}  // namespace zv
