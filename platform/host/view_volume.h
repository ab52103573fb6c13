// The volume behind a FUSE view, as the view reaches it: every operation is a request of the kernel model sent
// to the top of the volume's device stack (so the filters above the file system see it), made for the caller
// that the thread acts for (zvnt::RequestorScope). Names are UTF-8 paths below the volume root ("" is the
// root, "/a/b" a file); nothing here touches the Linux path of the volume or of its view. A symbolic link is never
// followed here: a name that is one opens as the link itself (for its attributes, name and target), and a link on
// the way refuses the open; the kernel follows links itself, with the caller's rights.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/caller_identity.h"
#include "platform/nt/file_information.h"
#include "platform/nt/irp.h"

namespace zv {

// An open of a file or directory on the volume (a model handle and its file object); closing it sends cleanup
// and close.
class ViewHandle {
 public:
  ViewHandle(HANDLE handle, PFILE_OBJECT file, bool nonCached);
  ~ViewHandle();
  ViewHandle(const ViewHandle&) = delete;
  ViewHandle& operator=(const ViewHandle&) = delete;

  HANDLE Handle() const { return m_handle; }
  PFILE_OBJECT File() const { return m_file; }
  bool NonCached() const { return m_nonCached; }  // opened without intermediate buffering

 private:
  HANDLE m_handle;
  PFILE_OBJECT m_file;
  bool m_nonCached;
};

struct PosixOwnership {
  std::optional<ULONG> Uid;
  std::optional<ULONG> Gid;
  std::optional<ULONG> Mode;  // permission bits with set-id and sticky bits
};

struct ViewOpen {
  ACCESS_MASK Access = FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  ULONG Disposition = FILE_OPEN;
  ULONG Options = 0;  // create options besides synchronous I/O
  ULONG Attributes = 0;  // file attributes of the create: FILE_ATTRIBUTE_OFFLINE marks the system's own readers
  // What a file or directory the open makes gets; what is left out comes from the file system.
  PosixOwnership Ownership;
};

struct ViewEntry {
  std::string Name;
  ULONGLONG FileIndex = 0;
  bool Directory = false;
  bool Link = false;  // a symbolic link, listed as itself
};

struct ViewSpace {
  ULONGLONG TotalUnits = 0;
  ULONGLONG FreeUnits = 0;
  ULONG UnitBytes = 0;
  ULONG SectorBytes = 0;
};

class ViewVolume {
 public:
  explicit ViewVolume(std::u16string deviceName);

  const std::u16string& DeviceName() const { return m_device; }

  NTSTATUS Open(const std::string& path, const ViewOpen& how, std::unique_ptr<ViewHandle>* handle,
                ULONG_PTR* information = nullptr) const;
  // Opens and queries the open's file at once.
  NTSTATUS OpenAndStat(const std::string& path, const ViewOpen& how, std::unique_ptr<ViewHandle>* handle,
                       FILE_STAT_LX_INFORMATION* info) const;
  NTSTATUS Stat(const ViewHandle& handle, FILE_STAT_LX_INFORMATION* info) const;
  // Opens the name for its attributes alone and queries them.
  NTSTATUS StatPath(const std::string& path, FILE_STAT_LX_INFORMATION* info) const;
  // The target of the symbolic link at `path`, as the link holds it; STATUS_NOT_A_REPARSE_POINT for another file.
  NTSTATUS LinkTarget(const std::string& path, std::string* target) const;

  // A page-cache miss: a paging read into `buffer` (page-aligned, `length` a multiple of the page).
  NTSTATUS PagingRead(const ViewHandle& handle, LONGLONG offset, void* buffer, ULONG length, ULONG* read) const;
  // An application's read that missed the page cache, on a cached open: offered to fast I/O first, as the I/O
  // manager offers a buffered read; a paging read only when fast I/O declines.
  NTSTATUS CachedRead(const ViewHandle& handle, LONGLONG offset, void* buffer, ULONG length, ULONG* read) const;
  // A read or write through the open; a non-cached open makes it non-cached. A write at offset -1 goes to the end.
  NTSTATUS Read(const ViewHandle& handle, LONGLONG offset, void* buffer, ULONG length, ULONG* read) const;
  NTSTATUS Write(const ViewHandle& handle, LONGLONG offset, const void* buffer, ULONG length, ULONG* written) const;
  NTSTATUS Flush(const ViewHandle& handle) const;

  NTSTATUS SetEndOfFile(const ViewHandle& handle, LONGLONG size) const;
  // Times as FILETIME ticks; -1 leaves one as it is.
  NTSTATUS SetTimes(const ViewHandle& handle, LONGLONG lastAccess, LONGLONG lastWrite) const;
  // Through the "$LX" extended attributes (needs FILE_WRITE_EA).
  NTSTATUS SetOwnership(const ViewHandle& handle, const PosixOwnership& ownership) const;
  NTSTATUS Rename(const ViewHandle& handle, const std::string& newPath, bool replace) const;
  // A second name for the open's file; never in place of another file.
  NTSTATUS Link(const ViewHandle& handle, const std::string& newPath) const;
  // Makes `path` a symbolic link that holds `target` unchanged, with the ownership given, and opens the link
  // itself; STATUS_OBJECT_NAME_COLLISION when the name is taken.
  NTSTATUS MakeSymbolicLink(const std::string& path, const std::string& target, const PosixOwnership& ownership,
                            std::unique_ptr<ViewHandle>* handle) const;
  // Removes the name at once (opens of the file keep it until they close); `directory` says which kind it
  // must be.
  NTSTATUS Delete(const std::string& path, bool directory) const;
  // A byte-range lock that programs on Linux hold, told to the volume through the open as an advisory lock of
  // the owner (open, key): the filters above the file system see it, and it binds no read or write. Unlock gives
  // up exactly such a lock.
  NTSTATUS Lock(const ViewHandle& handle, LONGLONG offset, LONGLONG length, ULONG key, bool exclusive) const;
  NTSTATUS Unlock(const ViewHandle& handle, LONGLONG offset, LONGLONG length, ULONG key) const;
  // The next entries of an open directory, as many as one query of the volume holds (appended), from the first
  // when `restart`; STATUS_NO_MORE_FILES after the last.
  NTSTATUS ListNext(const ViewHandle& directory, bool restart, std::vector<ViewEntry>* entries) const;
  NTSTATUS Space(ViewSpace* space) const;

 private:
  // The volume's name of `path`; STATUS_NAME_TOO_LONG when it cannot be given in a counted name.
  NTSTATUS FullName(const std::string& path, std::u16string* name) const;
  // Renames the open's file or gives it another name (`kind`), by a full name on the volume.
  NTSTATUS SetName(const ViewHandle& handle, const std::string& newPath, bool replace,
                   FILE_INFORMATION_CLASS kind) const;

  std::u16string m_device;
};

}  // namespace zv
