// The request handlers of a FUSE view: each one runs for the calling application (its pid, uid and gid) and
// turns the kernel's request into requests of the model on the volume.
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <iterator>
#include <vector>

#include "platform/base/file_attribute_flags.h"
#include "platform/base/posix_file_facts.h"
#include "platform/host/errno_from_status.h"
#include "platform/host/fuse_view_locks.h"
#include "platform/host/fuse_view_state.h"
#include "platform/nt/requestor.h"

namespace zv {

FuseViewState& StateOf(fuse_req_t req) { return *static_cast<FuseViewState*>(fuse_req_userdata(req)); }

CallerIdentity CallerOf(fuse_req_t req) {
  const fuse_ctx* ctx = fuse_req_ctx(req);
  CallerIdentity caller;
  caller.Uid = ctx->uid;
  caller.Gid = ctx->gid;
  caller.ProcessId = static_cast<ULONG>(ctx->pid);
  caller.Privileged = ctx->uid == 0;
  return caller;
}

namespace {

constexpr LONGLONG kKeepTime = -1;
constexpr LONGLONG kWriteToEnd = -1;

struct OpenFile : OpenNode {
  bool append = false;
};

// An open folder read as the kernel asks: it holds no more of the listing than one query of the volume and the
// last reply.
struct OpenDirectory : OpenNode {
  ULONGLONG index = 0;
  ULONGLONG parentIndex = 0;
  std::deque<ViewEntry> pending;  // read from the volume, not given to the kernel yet
  off_t position = 0;             // the offset of pending's first entry (its number in the listing)
  // The last reply's entries, the first at offset `givenFrom`: a reader whose buffer is smaller than the reply
  // takes only some of them, and the kernel asks again from the first it did not take.
  std::vector<ViewEntry> given;
  off_t givenFrom = 0;
  bool restart = true;            // the volume's next query starts from the first entry
  bool ended = false;             // the volume has no more entries for this scan
};

LONGLONG Now() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return FileTimeTicksOf(now);
}

struct stat AttributesOf(const FILE_STAT_LX_INFORMATION& info) {
  struct stat st {};
  st.st_ino = static_cast<ino_t>(info.FileId.QuadPart);
  st.st_mode = info.LxMode;
  st.st_nlink = info.NumberOfLinks;
  st.st_uid = info.LxUid;
  st.st_gid = info.LxGid;
  st.st_size = info.EndOfFile.QuadPart;
  st.st_blocks = info.AllocationSize.QuadPart / 512;
  st.st_blksize = 4096;
  st.st_atim = TimespecOfFileTimeTicks(info.LastAccessTime.QuadPart);
  st.st_mtim = TimespecOfFileTimeTicks(info.LastWriteTime.QuadPart);
  st.st_ctim = TimespecOfFileTimeTicks(info.ChangeTime.QuadPart);
  return st;
}

FileIdentity IdentityOf(const FILE_STAT_LX_INFORMATION& info) {
  return FileIdentity{static_cast<ULONGLONG>(info.FileId.QuadPart), info.EndOfFile.QuadPart,
                      info.LastWriteTime.QuadPart, info.ChangeTime.QuadPart};
}

void ReplyStatus(fuse_req_t req, NTSTATUS status) { fuse_reply_err(req, ErrnoFromStatus(status)); }

bool IsNodeFile(const FuseViewState& state, fuse_ino_t node, const FILE_STAT_LX_INFORMATION& info) {
  return state.Nodes.FileIndexOf(node) == static_cast<ULONGLONG>(info.FileId.QuadPart);
}

// The node's path while it still leads to the node's file. A folder renamed behind the view keeps its old path
// in the table, and another folder may have taken that name since: one the kernel never checked the caller's
// rights on, while the view acts on it with its own.
std::optional<std::string> CurrentPathOf(FuseViewState& state, fuse_ino_t node) {
  auto path = state.Nodes.PathOf(node);
  if (!path || path->empty()) return path;  // the root is the volume's own directory
  FILE_STAT_LX_INFORMATION info{};
  if (!NT_SUCCESS(state.Volume.StatPath(*path, &info)) || !IsNodeFile(state, node, info)) return std::nullopt;
  return path;
}

std::optional<std::string> ChildPath(FuseViewState& state, fuse_ino_t parent, const char* name) {
  auto path = CurrentPathOf(state, parent);
  if (!path || std::strchr(name, '/') != nullptr) return std::nullopt;
  return *path + "/" + name;
}

// Opens the node's file by its path for a change the kernel allowed on the node: a path that leads to another
// file now opens nothing.
NTSTATUS OpenNodeFile(FuseViewState& state, fuse_ino_t node, const std::string& path, const ViewOpen& how,
                      std::unique_ptr<ViewHandle>* handle) {
  FILE_STAT_LX_INFORMATION info{};
  const NTSTATUS status = state.Volume.OpenAndStat(path, how, handle, &info);
  if (!NT_SUCCESS(status) || IsNodeFile(state, node, info)) return status;
  handle->reset();
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

// How long the kernel may keep the attributes of the file at `path` (nothing: a node whose name is gone).
double AttributeTimeoutOf(const FuseViewState& state, const std::optional<std::string>& path) {
  if (!path) return 0;
  for (const std::string& folder : state.Options.SelfWrittenFolders) {
    if (path->size() >= folder.size() && ::strncasecmp(path->c_str(), folder.c_str(), folder.size()) == 0 &&
        (path->size() == folder.size() || (*path)[folder.size()] == '/')) {
      return 0;
    }
  }
  return state.Options.AttributeTimeout;
}

fuse_entry_param Entry(FuseViewState& state, fuse_ino_t parent, const char* name,
                       const FILE_STAT_LX_INFORMATION& info) {
  fuse_entry_param entry{};
  entry.ino = state.Nodes.Remember(parent, name, static_cast<ULONGLONG>(info.FileId.QuadPart));
  entry.attr = AttributesOf(info);
  auto parentPath = state.Nodes.PathOf(parent);
  entry.attr_timeout = AttributeTimeoutOf(state, parentPath ? std::optional(*parentPath + "/" + name) : std::nullopt);
  entry.entry_timeout = state.Options.EntryTimeout;
  return entry;
}

ACCESS_MASK AccessOf(int flags) {
  const int mode = flags & O_ACCMODE;
  ACCESS_MASK access = FILE_READ_ATTRIBUTES;
  if (mode != O_WRONLY) access |= FILE_GENERIC_READ;
  if (mode != O_RDONLY) access |= FILE_GENERIC_WRITE;
  return access;
}

// The system's own readers (the service copying or measuring a file) open with O_NOATIME. Only a privileged
// caller's open becomes one of theirs: anyone else could hide its reads from the journal and, while it holds the
// file open, keep every reader of the file off the cache.
ULONG CreateAttributesOf(fuse_req_t req, int flags) {
  return (flags & O_NOATIME) != 0 && CallerOf(req).Privileged ? FILE_ATTRIBUTE_OFFLINE : 0;
}

// Owner, group and mode of a new file or directory: the caller's, unless the directory's set-group-id bit
// hands down its group (and, to directories, the bit).
NTSTATUS OwnerOfNew(FuseViewState& state, fuse_req_t req, fuse_ino_t parent, mode_t mode, bool directory,
                    ViewOpen* how) {
  auto parentPath = state.Nodes.PathOf(parent);
  if (!parentPath) return STATUS_OBJECT_PATH_NOT_FOUND;
  FILE_STAT_LX_INFORMATION info{};
  NTSTATUS status = state.Volume.StatPath(*parentPath, &info);
  if (!NT_SUCCESS(status)) return status;
  const fuse_ctx* ctx = fuse_req_ctx(req);
  const bool inherits = (info.LxMode & S_ISGID) != 0;
  how->Ownership.Uid = ctx->uid;
  if (!inherits) how->Ownership.Gid = ctx->gid;
  how->Ownership.Mode = (mode & 07777) | (inherits && directory ? S_ISGID : 0);
  return STATUS_SUCCESS;
}

// The caller's share of the opens the views may hold; empty when the caller holds all it may.
ViewOpenQuota::Share ShareOf(FuseViewState& state, fuse_req_t req) {
  return ViewOpenQuota::Take(state.Options.Opens, fuse_req_ctx(req)->uid);
}

// Opens a file for the kernel's open or create and fills in what the kernel is to do with its pages.
void FinishOpen(FuseViewState& state, fuse_ino_t node, ViewOpenQuota::Share share,
                std::unique_ptr<ViewHandle> handle, const FILE_STAT_LX_INFORMATION& info, fuse_file_info* fi) {
  bool keep = false;
  state.Nodes.WithPolicy(node, [&](PageCachePolicy& policy) { keep = policy.KeepAtOpen(IdentityOf(info), Now()); });
  fi->keep_cache = keep;
  fi->direct_io = (fi->flags & O_DIRECT) != 0;
  auto file = std::make_unique<OpenFile>();
  file->share = std::move(share);
  file->handle = std::move(handle);
  file->append = (fi->flags & O_APPEND) != 0;
  fi->fh = state.Adopt(std::move(file));
}

OpenFile& FileOf(fuse_file_info* fi) { return static_cast<OpenFile&>(*reinterpret_cast<OpenNode*>(fi->fh)); }
OpenDirectory& DirectoryOf(fuse_file_info* fi) {
  return static_cast<OpenDirectory&>(*reinterpret_cast<OpenNode*>(fi->fh));
}
// The open a request names, if any: setattr and getattr may come with a file's or a directory's.
const ViewHandle* HandleOf(fuse_file_info* fi) {
  return fi != nullptr && fi->fh != 0 ? reinterpret_cast<OpenNode*>(fi->fh)->handle.get() : nullptr;
}

struct AlignedBuffer {
  AlignedBuffer(size_t alignment, size_t length)
      : bytes(static_cast<char*>(std::aligned_alloc(alignment, (length + alignment - 1) / alignment * alignment))) {}
  ~AlignedBuffer() { std::free(bytes); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  char* bytes;
};

// This thread's buffer for the replies to reads, kept from one read to the next: a fresh one per read costs a
// mapping, a page fault per page and an unmapping that stops every CPU. The reply is sent before the next read.
char* ReadBuffer(size_t alignment, size_t length) {
  struct Kept {
    ~Kept() { std::free(bytes); }
    char* bytes = nullptr;
    size_t size = 0;
    size_t alignment = 0;
  };
  thread_local Kept kept;
  const size_t rounded = (length + alignment - 1) / alignment * alignment;
  if (kept.bytes == nullptr || kept.size < rounded || kept.alignment != alignment) {
    std::free(kept.bytes);
    kept.bytes = static_cast<char*>(std::aligned_alloc(alignment, rounded));
    kept.size = kept.bytes != nullptr ? rounded : 0;
    kept.alignment = alignment;
  }
  return kept.bytes;
}

void Init(void*, fuse_conn_info* conn) {
  // Writes go through to the volume one by one, so the filter sees each of them.
  conn->want &= ~FUSE_CAP_WRITEBACK_CACHE;
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  auto path = ChildPath(state, parent, name);
  if (!path) return (void)fuse_reply_err(req, ENOENT);
  FILE_STAT_LX_INFORMATION info{};
  const NTSTATUS status = state.Volume.StatPath(*path, &info);
  if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  const fuse_entry_param entry = Entry(state, parent, name, info);
  if (fuse_reply_entry(req, &entry) != 0) state.Nodes.Forget(entry.ino, 1);
}

void Forget(fuse_req_t req, fuse_ino_t node, uint64_t lookups) {
  StateOf(req).Nodes.Forget(node, lookups);
  fuse_reply_none(req);
}

void ForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; ++i) StateOf(req).Nodes.Forget(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

NTSTATUS StatNode(FuseViewState& state, fuse_ino_t node, fuse_file_info* fi, FILE_STAT_LX_INFORMATION* info) {
  if (const ViewHandle* handle = HandleOf(fi)) return state.Volume.Stat(*handle, info);
  auto path = state.Nodes.PathOf(node);
  if (!path) return STATUS_OBJECT_NAME_NOT_FOUND;
  return state.Volume.StatPath(*path, info);
}

void GetAttr(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  FILE_STAT_LX_INFORMATION info{};
  const NTSTATUS status = StatNode(state, node, fi, &info);
  if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  const struct stat st = AttributesOf(info);
  fuse_reply_attr(req, &st, AttributeTimeoutOf(state, state.Nodes.PathOf(node)));
}

// The kernel follows a link itself, with the caller's rights, from the target this gives it.
void ReadLink(fuse_req_t req, fuse_ino_t node) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  auto path = state.Nodes.PathOf(node);
  if (!path) return (void)fuse_reply_err(req, ENOENT);
  std::string target;
  const NTSTATUS status = state.Volume.LinkTarget(*path, &target);
  if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  fuse_reply_readlink(req, target.c_str());
}

LONGLONG TimeToSet(int toSet, int setBit, int nowBit, const struct timespec& value) {
  if (toSet & nowBit) return Now();
  if (toSet & setBit) return FileTimeTicksOf(value);
  return kKeepTime;
}

void SetAttr(fuse_req_t req, fuse_ino_t node, struct stat* attr, int toSet, fuse_file_info* fi) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  auto path = state.Nodes.PathOf(node);
  if (!path) return (void)fuse_reply_err(req, ENOENT);
  FILE_STAT_LX_INFORMATION info{};
  NTSTATUS status = StatNode(state, node, fi, &info);
  if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  // The kernel has checked who may change owner, group and mode (default_permissions).
  PosixOwnership ownership;
  if (toSet & FUSE_SET_ATTR_UID) ownership.Uid = attr->st_uid;
  if (toSet & FUSE_SET_ATTR_GID) ownership.Gid = attr->st_gid;
  if (toSet & FUSE_SET_ATTR_MODE) ownership.Mode = attr->st_mode & 07777;
  if (ownership.Uid || ownership.Gid || ownership.Mode) {
    ViewOpen how;
    how.Access = FILE_WRITE_EA | FILE_READ_ATTRIBUTES;
    std::unique_ptr<ViewHandle> own;
    status = OpenNodeFile(state, node, *path, how, &own);
    if (NT_SUCCESS(status)) status = state.Volume.SetOwnership(*own, ownership);
    if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  }
  if (toSet & FUSE_SET_ATTR_SIZE) {
    std::unique_ptr<ViewHandle> own;
    const ViewHandle* handle = HandleOf(fi);
    if (handle == nullptr) {
      ViewOpen how;
      how.Access = FILE_WRITE_DATA | FILE_READ_ATTRIBUTES;
      how.Options = FILE_NON_DIRECTORY_FILE;
      status = OpenNodeFile(state, node, *path, how, &own);
      if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
      handle = own.get();
    }
    status = state.Volume.SetEndOfFile(*handle, attr->st_size);
    if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  }
  const LONGLONG lastAccess = TimeToSet(toSet, FUSE_SET_ATTR_ATIME, FUSE_SET_ATTR_ATIME_NOW, attr->st_atim);
  const LONGLONG lastWrite = TimeToSet(toSet, FUSE_SET_ATTR_MTIME, FUSE_SET_ATTR_MTIME_NOW, attr->st_mtim);
  if (lastAccess != kKeepTime || lastWrite != kKeepTime) {
    // A handle of its own: -1 on a handle also holds the time through later writes on it.
    ViewOpen how;
    how.Access = FILE_WRITE_ATTRIBUTES | FILE_READ_ATTRIBUTES;
    std::unique_ptr<ViewHandle> own;
    status = OpenNodeFile(state, node, *path, how, &own);
    if (NT_SUCCESS(status)) status = state.Volume.SetTimes(*own, lastAccess, lastWrite);
    if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  }
  status = StatNode(state, node, fi, &info);
  if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  const struct stat st = AttributesOf(info);
  fuse_reply_attr(req, &st, AttributeTimeoutOf(state, path));
}

void Open(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  auto path = state.Nodes.PathOf(node);
  if (!path) return (void)fuse_reply_err(req, ENOENT);
  ViewOpenQuota::Share share = ShareOf(state, req);
  if (!share) return (void)fuse_reply_err(req, ENFILE);
  ViewOpen how;
  how.Access = AccessOf(fi->flags);
  how.Disposition = (fi->flags & O_TRUNC) ? FILE_OVERWRITE : FILE_OPEN;
  how.Options = FILE_NON_DIRECTORY_FILE | ((fi->flags & O_DIRECT) ? FILE_NO_INTERMEDIATE_BUFFERING : 0);
  how.Attributes = CreateAttributesOf(req, fi->flags);
  std::unique_ptr<ViewHandle> handle;
  FILE_STAT_LX_INFORMATION info{};
  const NTSTATUS status = state.Volume.OpenAndStat(*path, how, &handle, &info);
  if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  // The name now leads to another file than the kernel's node: let it look the name up again.
  if (!IsNodeFile(state, node, info)) return (void)fuse_reply_err(req, ESTALE);
  FinishOpen(state, node, std::move(share), std::move(handle), info, fi);
  if (fuse_reply_open(req, fi) != 0) state.Release(fi->fh);
}

// Opens `name` in `parent` as `how` says, for a file or directory that the open may make.
NTSTATUS OpenChild(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, ViewOpen how,
                   std::unique_ptr<ViewHandle>* handle, FILE_STAT_LX_INFORMATION* info) {
  FuseViewState& state = StateOf(req);
  auto path = ChildPath(state, parent, name);
  if (!path) return STATUS_OBJECT_PATH_NOT_FOUND;
  NTSTATUS status = OwnerOfNew(state, req, parent, mode, (how.Options & FILE_DIRECTORY_FILE) != 0, &how);
  return NT_SUCCESS(status) ? state.Volume.OpenAndStat(*path, how, handle, info) : status;
}

void Create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  ViewOpenQuota::Share share = ShareOf(state, req);
  if (!share) return (void)fuse_reply_err(req, ENFILE);
  ViewOpen how;
  how.Access = AccessOf(fi->flags);
  how.Disposition = (fi->flags & O_EXCL) ? FILE_CREATE : (fi->flags & O_TRUNC) ? FILE_OVERWRITE_IF : FILE_OPEN_IF;
  how.Options = FILE_NON_DIRECTORY_FILE | ((fi->flags & O_DIRECT) ? FILE_NO_INTERMEDIATE_BUFFERING : 0);
  std::unique_ptr<ViewHandle> handle;
  FILE_STAT_LX_INFORMATION info{};
  const NTSTATUS status = OpenChild(req, parent, name, mode, how, &handle, &info);
  if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  const fuse_entry_param entry = Entry(state, parent, name, info);
  FinishOpen(state, entry.ino, std::move(share), std::move(handle), info, fi);
  if (fuse_reply_create(req, &entry, fi) != 0) {
    state.Release(fi->fh);
    state.Nodes.Forget(entry.ino, 1);
  }
}

void MakeDirectory(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  ViewOpen how;
  how.Disposition = FILE_CREATE;
  how.Options = FILE_DIRECTORY_FILE;
  std::unique_ptr<ViewHandle> handle;
  FILE_STAT_LX_INFORMATION info{};
  const NTSTATUS status = OpenChild(req, parent, name, mode, how, &handle, &info);
  if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  const fuse_entry_param entry = Entry(state, parent, name, info);
  if (fuse_reply_entry(req, &entry) != 0) state.Nodes.Forget(entry.ino, 1);
}

void SymbolicLink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  auto path = ChildPath(state, parent, name);
  if (!path) return (void)fuse_reply_err(req, ENOENT);
  ViewOpen how;
  NTSTATUS status = OwnerOfNew(state, req, parent, 0777, false, &how);
  std::unique_ptr<ViewHandle> handle;
  FILE_STAT_LX_INFORMATION info{};
  if (NT_SUCCESS(status)) status = state.Volume.MakeSymbolicLink(*path, target, how.Ownership, &handle);
  if (NT_SUCCESS(status)) status = state.Volume.Stat(*handle, &info);
  if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  const fuse_entry_param entry = Entry(state, parent, name, info);
  if (fuse_reply_entry(req, &entry) != 0) state.Nodes.Forget(entry.ino, 1);
}

void HardLink(fuse_req_t req, fuse_ino_t node, fuse_ino_t newParent, const char* newName) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  auto path = state.Nodes.PathOf(node);
  auto to = ChildPath(state, newParent, newName);
  if (!path || !to) return (void)fuse_reply_err(req, ENOENT);
  std::unique_ptr<ViewHandle> handle;
  FILE_STAT_LX_INFORMATION info{};
  NTSTATUS status = state.Volume.OpenAndStat(*path, ViewOpen{}, &handle, &info);
  // The name now leads to another file than the kernel's node.
  if (NT_SUCCESS(status) && !IsNodeFile(state, node, info)) return (void)fuse_reply_err(req, ENOENT);
  if (NT_SUCCESS(status)) status = state.Volume.Link(*handle, *to);
  if (NT_SUCCESS(status)) status = state.Volume.Stat(*handle, &info);  // one more link now
  if (status == STATUS_FILE_IS_A_DIRECTORY) return (void)fuse_reply_err(req, EPERM);
  if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  const fuse_entry_param entry = Entry(state, newParent, newName, info);
  if (fuse_reply_entry(req, &entry) != 0) state.Nodes.Forget(entry.ino, 1);
}

// Only files, folders and links live on a volume: no devices, pipes or sockets.
void MakeNode(fuse_req_t req, fuse_ino_t, const char*, mode_t, dev_t) { fuse_reply_err(req, EPERM); }

void Remove(fuse_req_t req, fuse_ino_t parent, const char* name, bool directory) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  auto path = ChildPath(state, parent, name);
  if (!path) return (void)fuse_reply_err(req, ENOENT);
  ReplyStatus(req, state.Volume.Delete(*path, directory));
}

void Unlink(fuse_req_t req, fuse_ino_t parent, const char* name) { Remove(req, parent, name, false); }
void RemoveDirectory(fuse_req_t req, fuse_ino_t parent, const char* name) { Remove(req, parent, name, true); }

void Rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
            unsigned int flags) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  if (flags & ~static_cast<unsigned int>(RENAME_NOREPLACE)) return (void)fuse_reply_err(req, EINVAL);
  auto from = ChildPath(state, parent, name);
  auto to = ChildPath(state, newParent, newName);
  if (!from || !to) return (void)fuse_reply_err(req, ENOENT);
  ViewOpen how;
  how.Access = DELETE | FILE_READ_ATTRIBUTES;
  std::unique_ptr<ViewHandle> handle;
  FILE_STAT_LX_INFORMATION info{};
  NTSTATUS status = state.Volume.OpenAndStat(*from, how, &handle, &info);
  if (NT_SUCCESS(status)) status = state.Volume.Rename(*handle, *to, !(flags & RENAME_NOREPLACE));
  if (NT_SUCCESS(status)) {
    if (auto node = state.Nodes.NodeOfFile(static_cast<ULONGLONG>(info.FileId.QuadPart))) {
      state.Nodes.Move(*node, newParent, newName);
    }
  }
  ReplyStatus(req, status);
}

void Read(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  const ViewHandle& handle = *FileOf(fi).handle;
  const ULONG align = state.Alignment;
  ULONG got = 0;
  if (handle.NonCached()) {
    char* buffer = ReadBuffer(align, size);
    if (buffer == nullptr) return (void)fuse_reply_err(req, ENOMEM);
    const NTSTATUS status = state.Volume.Read(handle, offset, buffer, static_cast<ULONG>(size), &got);
    if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
    fuse_reply_buf(req, buffer, got);
    return;
  }
  // A miss of the page cache: whole pages from the page before the offset, fast I/O first.
  const off_t start = offset / align * align;
  const size_t length = (static_cast<size_t>(offset - start) + size + align - 1) / align * align;
  char* buffer = ReadBuffer(align, length);
  if (buffer == nullptr) return (void)fuse_reply_err(req, ENOMEM);
  const NTSTATUS status = state.Volume.CachedRead(handle, start, buffer, static_cast<ULONG>(length), &got);
  if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  const size_t skip = static_cast<size_t>(offset - start);
  const size_t give = got > skip ? std::min(size, got - skip) : 0;
  fuse_reply_buf(req, buffer + skip, give);
}

void Write(fuse_req_t req, fuse_ino_t, const char* bytes, size_t size, off_t offset, fuse_file_info* fi) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  const OpenFile& file = FileOf(fi);
  const LONGLONG at = file.append ? kWriteToEnd : offset;
  ULONG written = 0;
  NTSTATUS status;
  if (file.handle->NonCached()) {
    AlignedBuffer buffer(state.Alignment, size);
    if (buffer.bytes == nullptr) return (void)fuse_reply_err(req, ENOMEM);
    std::memcpy(buffer.bytes, bytes, size);
    status = state.Volume.Write(*file.handle, at, buffer.bytes, static_cast<ULONG>(size), &written);
  } else {
    status = state.Volume.Write(*file.handle, at, bytes, static_cast<ULONG>(size), &written);
  }
  if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  fuse_reply_write(req, written);
}

// Nothing is held back in the view: every write has reached the volume already. A close gives up the closing
// process's record locks on the file.
void Flush(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  {
    zvnt::RequestorScope scope(CallerOf(req));
    ReleaseOwnerLocks(StateOf(req), *FileOf(fi).handle, fi->lock_owner);
  }
  fuse_reply_err(req, 0);
}

void Fsync(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi) {
  zvnt::RequestorScope scope(CallerOf(req));
  ReplyStatus(req, StateOf(req).Volume.Flush(*FileOf(fi).handle));
}

void Release(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  {
    zvnt::RequestorScope scope(CallerOf(req));
    ReleaseOpenLocks(StateOf(req), *FileOf(fi).handle);
    StateOf(req).Release(fi->fh);  // cleanup and close
  }
  fuse_reply_err(req, 0);
}

void OpenDir(fuse_req_t req, fuse_ino_t node, fuse_file_info* fi) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  auto path = state.Nodes.PathOf(node);
  if (!path) return (void)fuse_reply_err(req, ENOENT);
  ViewOpen how;
  how.Access = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;
  how.Options = FILE_DIRECTORY_FILE;
  auto directory = std::make_unique<OpenDirectory>();
  directory->share = ShareOf(state, req);
  if (!directory->share) return (void)fuse_reply_err(req, ENFILE);
  FILE_STAT_LX_INFORMATION info{};
  NTSTATUS status = state.Volume.OpenAndStat(*path, how, &directory->handle, &info);
  if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  // The name now leads to another folder than the kernel's node, as for a file's open.
  if (!IsNodeFile(state, node, info)) return (void)fuse_reply_err(req, ESTALE);
  directory->index = static_cast<ULONGLONG>(info.FileId.QuadPart);
  directory->parentIndex = directory->index;
  if (!path->empty() && NT_SUCCESS(state.Volume.StatPath(path->substr(0, path->rfind('/')), &info))) {
    directory->parentIndex = static_cast<ULONGLONG>(info.FileId.QuadPart);
  }
  fi->fh = state.Adopt(std::move(directory));
  if (fuse_reply_open(req, fi) != 0) state.Release(fi->fh);
}

void ReadDir(fuse_req_t req, fuse_ino_t, size_t size, off_t offset, fuse_file_info* fi) {
  FuseViewState& state = StateOf(req);
  zvnt::RequestorScope scope(CallerOf(req));
  OpenDirectory& directory = DirectoryOf(fi);
  if (offset != 0 && offset >= directory.givenFrom && offset < directory.position) {
    // The rest of the last reply, which the reader had no room for.
    const auto from = directory.given.begin() + (offset - directory.givenFrom);
    directory.pending.insert(directory.pending.begin(), std::make_move_iterator(from),
                             std::make_move_iterator(directory.given.end()));
    directory.position = offset;
  } else if (offset == 0 || offset != directory.position) {
    // A new scan, or a seek anywhere else: from the first entry again.
    directory.pending = {ViewEntry{".", directory.index, true}, ViewEntry{"..", directory.parentIndex, true}};
    directory.position = 0;
    directory.restart = true;
    directory.ended = false;
  }
  // Brings the next entry into `pending` unless it holds one; false at the end of the listing or on an error
  // (then in status).
  NTSTATUS status = STATUS_SUCCESS;
  const auto fill = [&] {
    if (!directory.pending.empty()) return true;
    if (directory.ended) return false;
    std::vector<ViewEntry> more;
    status = state.Volume.ListNext(*directory.handle, directory.restart, &more);
    directory.restart = false;
    if (status == STATUS_NO_MORE_FILES) {
      status = STATUS_SUCCESS;
      directory.ended = true;
    }
    for (ViewEntry& entry : more) directory.pending.push_back(std::move(entry));
    return !directory.pending.empty();
  };
  while (directory.position < offset && fill()) {
    directory.pending.pop_front();
    ++directory.position;
  }
  directory.given.clear();
  directory.givenFrom = directory.position;
  std::vector<char> buffer(size);
  size_t used = 0;
  while (directory.position >= offset && fill()) {
    const ViewEntry& entry = directory.pending.front();
    struct stat st {};
    st.st_ino = static_cast<ino_t>(entry.FileIndex);
    st.st_mode = entry.Link ? S_IFLNK : entry.Directory ? S_IFDIR : S_IFREG;
    const size_t need = fuse_add_direntry(req, buffer.data() + used, size - used, entry.Name.c_str(), &st,
                                          directory.position + 1);
    if (need > size - used) break;
    used += need;
    directory.given.push_back(std::move(directory.pending.front()));
    directory.pending.pop_front();
    ++directory.position;
  }
  if (used == 0 && !NT_SUCCESS(status)) return ReplyStatus(req, status);
  fuse_reply_buf(req, buffer.data(), used);
}

void FsyncDir(fuse_req_t req, fuse_ino_t, int, fuse_file_info* fi) {
  zvnt::RequestorScope scope(CallerOf(req));
  ReplyStatus(req, StateOf(req).Volume.Flush(*DirectoryOf(fi).handle));
}

void ReleaseDir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
  {
    zvnt::RequestorScope scope(CallerOf(req));
    StateOf(req).Release(fi->fh);
  }
  fuse_reply_err(req, 0);
}

void StatFs(fuse_req_t req, fuse_ino_t) {
  zvnt::RequestorScope scope(CallerOf(req));
  ViewSpace space;
  const NTSTATUS status = StateOf(req).Volume.Space(&space);
  if (!NT_SUCCESS(status)) return ReplyStatus(req, status);
  struct statvfs vfs {};
  vfs.f_bsize = vfs.f_frsize = space.UnitBytes;
  vfs.f_blocks = space.TotalUnits;
  vfs.f_bfree = vfs.f_bavail = space.FreeUnits;
  vfs.f_namemax = 255;
  fuse_reply_statfs(req, &vfs);
}

fuse_lowlevel_ops MakeOperations() {
  fuse_lowlevel_ops ops{};
  ops.init = Init;
  ops.lookup = Lookup;
  ops.forget = Forget;
  ops.forget_multi = ForgetMulti;
  ops.getattr = GetAttr;
  ops.setattr = SetAttr;
  ops.readlink = ReadLink;
  ops.open = Open;
  ops.create = Create;
  ops.mknod = MakeNode;
  ops.mkdir = MakeDirectory;
  ops.symlink = SymbolicLink;
  ops.link = HardLink;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDirectory;
  ops.rename = Rename;
  ops.read = Read;
  ops.write = Write;
  ops.flush = Flush;
  ops.fsync = Fsync;
  ops.release = Release;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.fsyncdir = FsyncDir;
  ops.releasedir = ReleaseDir;
  ops.statfs = StatFs;
  ops.getlk = GetLock;
  ops.setlk = SetLock;
  ops.flock = WholeFileLock;
  return ops;
}

}  // namespace

uint64_t FuseViewState::Adopt(std::unique_ptr<OpenNode> open) {
  OpenNode* key = open.get();
  std::lock_guard<std::mutex> g(m_opensLock);
  m_opens.emplace(key, std::move(open));
  return reinterpret_cast<uint64_t>(key);
}

void FuseViewState::Release(uint64_t fh) {
  std::unique_ptr<OpenNode> open;
  {
    std::lock_guard<std::mutex> g(m_opensLock);
    auto it = m_opens.find(reinterpret_cast<OpenNode*>(fh));
    if (it == m_opens.end()) return;
    open = std::move(it->second);
    m_opens.erase(it);
  }
}

void FuseViewState::ReleaseAll() {
  std::unordered_map<OpenNode*, std::unique_ptr<OpenNode>> opens;
  {
    std::lock_guard<std::mutex> g(m_opensLock);
    opens.swap(m_opens);
  }
}

const fuse_lowlevel_ops& FuseViewOperations() {
  static const fuse_lowlevel_ops ops = MakeOperations();
  return ops;
}

}  // namespace zv
