// What a cache volume needs of the file system below the filter to find, check, open and update its cache
// file. Handles and file objects are the kernel's: a handle from CreateFile is closed with ZwClose and its file
// object is taken with ObReferenceObjectByHandle.
#pragma once

#include <string_view>

#include "platform/nt/file_object.h"

// The opens a cache volume makes. All open an existing file, non-directory, except the folder.
enum class CacheOpenKind {
  // Read, write, attributes and synchronize; shares read and delete; no intermediate buffering, synchronous
  // I/O; passes through the whole filter stack.
  Main,
  // Read data and attributes; shares everything; no intermediate buffering; ignores share access; sent to
  // the device hint (the device below the filter). Synchronous I/O.
  SynchronousReader,
  // As SynchronousReader without synchronous I/O.
  AsynchronousReader,
  // The cache folder: synchronize, hidden, shares everything, open-if, directory, write-through.
  Folder,
};

struct CacheFileBasicInfo {
  LONGLONG CreationTime;
  LONGLONG LastAccessTime;
  LONGLONG LastWriteTime;
  LONGLONG ChangeTime;
  ULONG FileAttributes;
};

// Who may use a file and the folder that holds it.
struct CacheFileWriters {
  ULONG FileOwner;
  ULONG FileGroup;
  ULONG FileMode;    // permission bits
  ULONG FolderOwner;
  ULONG FolderGroup;
  ULONG FolderMode;
};

class CCacheFileSystem {
 public:
  virtual ~CCacheFileSystem() = default;
  // `path`: the volume's device name followed by the path on the volume. `deviceHint` nullptr: the open passes
  // through every filter.
  virtual NTSTATUS CreateFile(CacheOpenKind kind, std::u16string_view path, PDEVICE_OBJECT deviceHint,
                              PHANDLE handle) = 0;
  // Synchronous transfers at a byte offset; *transferred receives what moved, also on failure.
  virtual NTSTATUS ReadFile(HANDLE file, LONGLONG offset, PVOID buffer, ULONG length, ULONG* transferred) = 0;
  virtual NTSTATUS WriteFile(HANDLE file, LONGLONG offset, const void* buffer, ULONG length,
                             ULONG* transferred) = 0;
  virtual NTSTATUS QueryBasicInformation(HANDLE file, CacheFileBasicInfo* info) = 0;
  // A time of -1 stops the file system from updating that time for operations through this handle.
  virtual NTSTATUS SetBasicInformation(HANDLE file, const CacheFileBasicInfo& info) = 0;
  virtual NTSTATUS QueryEndOfFile(HANDLE file, LONGLONG* endOfFile) = 0;
  // Renames without replacing an existing file; `target` is a full name like `path` above.
  virtual NTSTATUS Rename(HANDLE file, std::u16string_view target) = 0;
  // The writers of the file and of `folder`, the full name of the folder that holds it.
  virtual NTSTATUS QueryWriters(HANDLE file, std::u16string_view folder, CacheFileWriters* writers) = 0;
  // Which file the handle holds (its index on the volume) and its change time, which nobody can set back.
  virtual NTSTATUS QueryIdentity(HANDLE file, ULONGLONG* fileId, LONGLONG* changeTime) = 0;
};

// No admin group: only root's cache files load (platform/base/cache_file_trust.h).
constexpr ULONG NO_ADMIN_GROUP = 0xFFFFFFFF;
