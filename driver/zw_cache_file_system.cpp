/*
 * Carries out the cache's file operations with kernel file calls, on handles that the caller keeps
 * and closes. An open turns its kind into a fixed set of access, share and option flags and sends
 * the request to the given device; the other operations then work on the resulting handle. No
 * state is kept between calls, and results come back as the system's status plus output
 * parameters. Reads and writes name their offset each time and so do not depend on a current file
 * position.
 */
#include "driver/zw_cache_file_system.h"

#include <algorithm>
#include <cstring>

#include "driver/driver_pool.h"
#include "platform/nt/create_file.h"
#include "platform/nt/file_requests.h"

namespace {

// The arguments of one open that differ between kinds; ioOptions goes to the I/O manager, the
// others describe the file request.
struct OpenShape {
  ACCESS_MASK access;
  ULONG attributes;
  ULONG share;
  ULONG disposition;
  ULONG options;
  ULONG ioOptions;
};

// The driver marks its own opens offline, so that the volume filter neither serves nor counts them.
OpenShape ShapeOf(CacheOpenKind kind) {
  constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Without intermediate buffering, offsets, lengths and buffers must suit the volume's sector
  // size.
  constexpr ULONG kFile = FILE_NO_INTERMEDIATE_BUFFERING | FILE_NON_DIRECTORY_FILE;
  switch (kind) {
    // Main does not share write access, so an ordinary second open for writing fails while it is
    // held. FILE_OPEN never creates the file.
    case CacheOpenKind::Main:
      return {FILE_READ_DATA | FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES | SYNCHRONIZE,
              FILE_ATTRIBUTE_OFFLINE, FILE_SHARE_READ | FILE_SHARE_DELETE, FILE_OPEN,
              kFile | FILE_SYNCHRONOUS_IO_NONALERT, 0};
    case CacheOpenKind::SynchronousReader:
      return {FILE_READ_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_ATTRIBUTE_OFFLINE, kShareAll, FILE_OPEN,
              kFile | FILE_SYNCHRONOUS_IO_NONALERT, IO_IGNORE_SHARE_ACCESS_CHECK};
    // Neither SYNCHRONIZE nor a synchronous option is set, so a request on this handle may still
    // be pending when its call returns.
    case CacheOpenKind::AsynchronousReader:
      return {FILE_READ_DATA | FILE_READ_ATTRIBUTES, FILE_ATTRIBUTE_OFFLINE, kShareAll, FILE_OPEN, kFile,
              IO_IGNORE_SHARE_ACCESS_CHECK};
    case CacheOpenKind::Folder:
      break;
  }
  // The folder is created when missing, and the hidden attribute matters only then. Unlike the
  // files, it is not marked offline.
  return {SYNCHRONIZE, FILE_ATTRIBUTE_HIDDEN, kShareAll, FILE_OPEN_IF,
          FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT | FILE_WRITE_THROUGH, IO_IGNORE_SHARE_ACCESS_CHECK};
}

NTSTATUS Open(std::u16string_view path, const OpenShape& shape, PDEVICE_OBJECT hint, PHANDLE handle) {
  // UNICODE_STRING counts bytes in 16 bits. 32767 characters make 0xFFFE bytes and pass; 32768
  // would make 0x10000, which the cast would turn into 0.
  if (path.size() * sizeof(WCHAR) > 0xFFFE) return STATUS_OBJECT_NAME_INVALID;
  UNICODE_STRING name;
  name.Length = name.MaximumLength = static_cast<USHORT>(path.size() * sizeof(WCHAR));
  name.Buffer = const_cast<WCHAR*>(path.data());
  OBJECT_ATTRIBUTES attributes;
  // A kernel handle stays valid in whichever process context later uses it.
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  IO_STATUS_BLOCK iosb{};
  return IoCreateFileSpecifyDeviceObjectHint(handle, shape.access, &attributes, &iosb, nullptr, shape.attributes,
                                             shape.share, shape.disposition, shape.options, nullptr, 0,
                                             CreateFileTypeNone, nullptr, shape.ioOptions, hint);
}

// The outputs are written only on success. The mask keeps the permission bits and drops the file
// type, so mode 0100644 becomes 0644.
NTSTATUS QueryOwners(HANDLE file, ULONG* owner, ULONG* group, ULONG* mode) {
  FILE_STAT_LX_INFORMATION info{};
  IO_STATUS_BLOCK iosb{};
  const NTSTATUS status = ZwQueryInformationFile(file, &iosb, &info, sizeof info, FileStatLxInformation);
  if (!NT_SUCCESS(status)) return status;
  *owner = info.LxUid;
  *group = info.LxGid;
  *mode = info.LxMode & 07777;
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS CZwCacheFileSystem::CreateFile(CacheOpenKind kind, std::u16string_view path, PDEVICE_OBJECT deviceHint,
                                        PHANDLE handle) {
  return Open(path, ShapeOf(kind), deviceHint, handle);
}

// Passes no event and does not wait, so it needs a handle opened for synchronous I/O. The caller
// must compare *transferred with length, since a read near the end of the file can be short.
NTSTATUS CZwCacheFileSystem::ReadFile(HANDLE file, LONGLONG offset, PVOID buffer, ULONG length, ULONG* transferred) {
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER at;
  at.QuadPart = offset;
  const NTSTATUS status = ZwReadFile(file, nullptr, nullptr, nullptr, &iosb, buffer, length, &at, nullptr);
  *transferred = static_cast<ULONG>(iosb.Information);
  return status;
}

NTSTATUS CZwCacheFileSystem::WriteFile(HANDLE file, LONGLONG offset, const void* buffer, ULONG length,
                                       ULONG* transferred) {
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER at;
  at.QuadPart = offset;
  // The cast only satisfies the signature; the write does not change the buffer.
  const NTSTATUS status =
      ZwWriteFile(file, nullptr, nullptr, nullptr, &iosb, const_cast<PVOID>(buffer), length, &at, nullptr);
  *transferred = static_cast<ULONG>(iosb.Information);
  return status;
}

NTSTATUS CZwCacheFileSystem::QueryBasicInformation(HANDLE file, CacheFileBasicInfo* info) {
  FILE_BASIC_INFORMATION basic{};
  IO_STATUS_BLOCK iosb{};
  const NTSTATUS status = ZwQueryInformationFile(file, &iosb, &basic, sizeof basic, FileBasicInformation);
  if (!NT_SUCCESS(status)) return status;
  *info = {basic.CreationTime.QuadPart, basic.LastAccessTime.QuadPart, basic.LastWriteTime.QuadPart,
           basic.ChangeTime.QuadPart, basic.FileAttributes};
  return STATUS_SUCCESS;
}

// The file system takes a zero time or zero attributes as "leave unchanged", so zero cannot be set
// as a value here.
NTSTATUS CZwCacheFileSystem::SetBasicInformation(HANDLE file, const CacheFileBasicInfo& info) {
  FILE_BASIC_INFORMATION basic{};
  basic.CreationTime.QuadPart = info.CreationTime;
  basic.LastAccessTime.QuadPart = info.LastAccessTime;
  basic.LastWriteTime.QuadPart = info.LastWriteTime;
  basic.ChangeTime.QuadPart = info.ChangeTime;
  basic.FileAttributes = info.FileAttributes;
  IO_STATUS_BLOCK iosb{};
  return ZwSetInformationFile(file, &iosb, &basic, sizeof basic, FileBasicInformation);
}

NTSTATUS CZwCacheFileSystem::QueryEndOfFile(HANDLE file, LONGLONG* endOfFile) {
  FILE_STANDARD_INFORMATION standard{};
  IO_STATUS_BLOCK iosb{};
  const NTSTATUS status = ZwQueryInformationFile(file, &iosb, &standard, sizeof standard, FileStandardInformation);
  if (NT_SUCCESS(status)) *endOfFile = standard.EndOfFile.QuadPart;
  return status;
}

NTSTATUS CZwCacheFileSystem::Rename(HANDLE file, std::u16string_view target) {
  const ULONG nameBytes = static_cast<ULONG>(target.size() * sizeof(WCHAR));
  // The request must not be smaller than the structure itself, padding included. In a 64-bit build
  // the name starts at 20 and the structure has 24 bytes, so a one-character name gives 22 and is
  // raised to 24.
  const ULONG length =
      std::max<ULONG>(static_cast<ULONG>(offsetof(FILE_RENAME_INFORMATION, FileName)) + nameBytes,
                      sizeof(FILE_RENAME_INFORMATION));
  auto* info = static_cast<FILE_RENAME_INFORMATION*>(ZvAllocatePool(length));
  if (info == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // An existing target makes the rename fail instead of being replaced.
  info->ReplaceIfExists = FALSE;
  info->RootDirectory = nullptr;
  info->FileNameLength = nameBytes;
  std::memcpy(info->FileName, target.data(), nameBytes);
  IO_STATUS_BLOCK iosb{};
  const NTSTATUS status = ZwSetInformationFile(file, &iosb, info, length, FileRenameInformation);
  ZvFreePool(info);
  return status;
}

// Both values come from one query, so they describe the file at the same moment.
NTSTATUS CZwCacheFileSystem::QueryIdentity(HANDLE file, ULONGLONG* fileId, LONGLONG* changeTime) {
  FILE_STAT_LX_INFORMATION info{};
  IO_STATUS_BLOCK iosb{};
  const NTSTATUS status = ZwQueryInformationFile(file, &iosb, &info, sizeof info, FileStatLxInformation);
  if (!NT_SUCCESS(status)) return status;
  *fileId = static_cast<ULONGLONG>(info.FileId.QuadPart);
  *changeTime = info.ChangeTime.QuadPart;
  return STATUS_SUCCESS;
}

// The file's half is filled before the folder is opened, so after a failure *writers may be partly
// written. The folder is found by its path alone; the caller must pass the one that holds the
// file.
NTSTATUS CZwCacheFileSystem::QueryWriters(HANDLE file, std::u16string_view folder, CacheFileWriters* writers) {
  NTSTATUS status = QueryOwners(file, &writers->FileOwner, &writers->FileGroup, &writers->FileMode);
  if (!NT_SUCCESS(status)) return status;
  constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // The Folder kind would not do: it creates a missing folder and does not ask for the right to
  // read attributes.
  const OpenShape look{FILE_READ_ATTRIBUTES | SYNCHRONIZE, FILE_ATTRIBUTE_OFFLINE, kShareAll, FILE_OPEN,
                       FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT, IO_IGNORE_SHARE_ACCESS_CHECK};
  HANDLE handle = nullptr;
  status = Open(folder, look, nullptr, &handle);
  if (!NT_SUCCESS(status)) return status;
  status = QueryOwners(handle, &writers->FolderOwner, &writers->FolderGroup, &writers->FolderMode);
  // Closed before the status is returned, so a failed query does not leak the handle.
  ZwClose(handle);
  return status;
}
