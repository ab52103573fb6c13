/*
 * Provides the shared memory behind kernel objects and settles, by locks on files in /dev/shm,
 * which process creates, joins or removes a named one. OpenNamed opens the name in a loop: adopt
 * joins or replaces a file it finds, and publish builds a new one and links it when there is none.
 * A step that loses a race returns Retry, and the loop starts again from the name. On success the
 * descriptor, with its shared lock, moves into the SharedSegment, whose destructor unlinks the
 * file if nobody else holds it. CreateUnnamed needs no name or lock and uses a memfd or an
 * anonymous page.
 */
#include "platform/win32/shared_segment.h"

#include "platform/base/unique_fd.h"
#include "platform/host/admin_group.h"
#include "platform/win32/error_codes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace zv::win32 {

namespace {

constexpr int kAttempts = 64;      // races with closers and other creators before giving up
constexpr int kSharedLockTries = 2000;  // 1 ms apart; the exclusive lock is only ever held for a moment

// Retry means that the name changed hands and nothing was kept; Failed means that *error says why.
enum class Step { Done, Retry, Failed };

int ShmDir() {
  // Opened once and kept for the life of the process. A failure is kept as well, and OpenNamed
  // reports it as ERROR_NOT_SUPPORTED.
  static const int dir = ::open("/dev/shm", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return dir;
}


// Open-file-description locks belong to the open, not the process: two opens in one process count
// as two holders, and closing one leaves the other's lock alone. Start and length 0 cover the
// whole file. Locking again through the same descriptor converts the lock it has.
bool TryLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

bool LockShared(int fd) {
  for (int i = 0; i < kSharedLockTries; ++i) {
    if (TryLock(fd, F_RDLCK)) return true;
    // These two mean that another holder is in the way; any other error would not pass with
    // waiting.
    if (errno != EAGAIN && errno != EACCES) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A file can be unlinked or replaced between its open and its lock. Only equal device and inode
// show that the name still leads to the locked file.
bool StillLinked(const std::string& file, const struct stat& st) {
  struct stat now {};
  return ::fstatat(ShmDir(), file.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
         now.st_ino == st.st_ino;
}

ObjectHeader* MapHeader(int fd) {
  void* p = ::mmap(nullptr, SharedSegment::DataOffset(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<ObjectHeader*>(p);
}

void ApplyAccess(int fd, const ObjectAccess& access) {
  mode_t mode = access.mode;
  // If the group cannot be set, group and other bits are dropped, since they would grant access to
  // whatever group the file has now. A mode of 0660 becomes 0600. The uid of -1 leaves the owner
  // as it is.
  if (access.group && ::fchown(fd, static_cast<uid_t>(-1), *access.group) != 0) mode &= 0700;
  ::fchmod(fd, mode);
}

// Sizes the file (zero-filled, the pages reserved) and writes a fresh header into it.
ObjectHeader* Build(int fd, ObjectKind kind, const SharedSegment::Creation& creation, DWORD* error) {
  const std::uint64_t total = SharedSegment::DataOffset() + creation.dataSize;
  // Cutting to 0 first discards old content when a stale file is rebuilt, so the new length reads
  // as zeros.
  if (::ftruncate(fd, 0) != 0 || ::ftruncate(fd, static_cast<off_t>(total)) != 0) {
    *error = Win32ErrorFromErrno(errno);
    return nullptr;
  }
  // Reserving the pages makes a full /dev/shm fail here, not as SIGBUS at a later access.
  // posix_fallocate returns its error and does not set errno.
  if (const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(total)); rc != 0) {
    *error = rc == ENOSPC ? ERROR_COMMITMENT_LIMIT : Win32ErrorFromErrno(rc);
    return nullptr;
  }
  ObjectHeader* header = MapHeader(fd);
  if (!header) {
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  InitializeHeader(*header, kind);
  header->dataSize = creation.dataSize;
  if (creation.init) creation.init(*header);
  return header;
}

bool HeaderFits(const ObjectHeader& header, ObjectKind kind, const struct stat& st) {
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The size is tested before the subtraction, which is unsigned and would wrap for a short file.
  // A name already used by another kind of object fails on the kind.
  return header.magic == kObjectMagic && header.version == kObjectVersion && header.kind == kind &&
         size >= SharedSegment::DataOffset() && header.dataSize <= size - SharedSegment::DataOffset();
}

}  // namespace

std::uint64_t SharedSegment::DataOffset() {
  // mmap accepts only offsets that are multiples of the page size, so larger system pages push the
  // data further back.
  static const std::uint64_t offset = std::max<std::uint64_t>(kHeaderPage, ::sysconf(_SC_PAGESIZE));
  return offset;
}

std::uint64_t SharedSegment::DataBytes() const {
  struct stat st {};
  if (m_fd < 0 || ::fstat(m_fd, &st) != 0) return 0;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  return size > DataOffset() ? size - DataOffset() : 0;
}

SharedSegment::~SharedSegment() {
  if (m_header) ::munmap(m_header, DataOffset());
  // A segment whose OpenNamed failed has a name but no descriptor. It stops here and cannot remove
  // a file it never held.
  if (m_fd < 0) return;
  struct stat st {};
  // The exclusive lock is granted only if no other open holds a shared one. StillLinked then keeps
  // the unlink away from a newer file of the same name.
  if (!m_file.empty() && TryLock(m_fd, F_WRLCK) && ::fstat(m_fd, &st) == 0 && StillLinked(m_file, st)) {
    ::unlinkat(ShmDir(), m_file.c_str(), 0);  // may fail for another user's file; the next opener replaces it
  }
  ::close(m_fd);
}

std::shared_ptr<SharedSegment> SharedSegment::CreateUnnamed(ObjectKind kind, const Creation& creation,
                                                            DWORD* error) {
  std::shared_ptr<SharedSegment> segment(new SharedSegment);
  // Kinds other than mappings need only the header page, so they do without a descriptor.
  if (kind != ObjectKind::Mapping) {
    void* p = ::mmap(nullptr, DataOffset(), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    segment->m_header = static_cast<ObjectHeader*>(p);
    InitializeHeader(*segment->m_header, kind);
    if (creation.init) creation.init(*segment->m_header);
    // With no inode to name it, the address serves as identity; it is unique while the page is
    // mapped.
    segment->m_id = {0, reinterpret_cast<std::uintptr_t>(p)};
    return segment;
  }
  segment->m_fd = ::memfd_create("zv-mapping", MFD_CLOEXEC);
  if (segment->m_fd < 0) {
    *error = Win32ErrorFromErrno(errno);
    return nullptr;
  }
  segment->m_header = Build(segment->m_fd, kind, creation, error);
  struct stat st {};
  if (!segment->m_header || ::fstat(segment->m_fd, &st) != 0) return nullptr;
  segment->m_id = {st.st_dev, st.st_ino};
  return segment;
}

std::optional<SharedSegment::Opened> SharedSegment::OpenNamed(const ObjectName& name, ObjectKind kind,
                                                             const Creation* creation, DWORD* error) {
  const int dir = ShmDir();
  if (dir < 0) {
    *error = ERROR_NOT_SUPPORTED;
    return std::nullopt;
  }
  const std::string& file = name.file;
  std::shared_ptr<SharedSegment> segment(new SharedSegment);
  segment->m_file = file;

  // Makes the segment in an unnamed file and links it under the name; Retry when another creator won.
  auto publish = [&]() -> Step {
    // The file has no name until linkat, so a creator that dies halfway leaves nothing behind.
    UniqueFd fd(::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
      *error = Win32ErrorFromErrno(errno);
      return Step::Failed;
    }
    ApplyAccess(fd.get(), creation->access);
    // Locked before the link, so that an opener never sees the new name unheld and takes it for
    // stale.
    TryLock(fd.get(), F_RDLCK);
    ObjectHeader* header = Build(fd.get(), kind, *creation, error);
    if (!header) return Step::Failed;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd.get());
    // Linking through /proc needs no special capability, unlike linkat with AT_EMPTY_PATH.
    if (::linkat(AT_FDCWD, self, dir, file.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      const int err = errno;
      // Lets the creator take back what init did, while the header is still mapped.
      if (creation->undo) creation->undo(*header);
      ::munmap(header, DataOffset());
      if (err == EEXIST) return Step::Retry;
      *error = Win32ErrorFromErrno(err);
      return Step::Failed;
    }
    segment->m_header = header;
    segment->m_fd = fd.release();
    return Step::Done;
  };

  // Takes over the segment under the name, or finds it stale and replaces it.
  auto adopt = [&](UniqueFd& fd, bool* existed) -> Step {
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      *error = ERROR_INVALID_HANDLE;
      return Step::Failed;
    }
    if (!MayAdopt(name, {st.st_uid, st.st_gid, st.st_mode}, ::geteuid(), AdminGroupId())) {
      *error = ERROR_ACCESS_DENIED;
      return Step::Failed;
    }
    // Not yet an error: a stale file is removed below either way, and the answer counts only if
    // the file is in use or cannot be unlinked.
    const bool squatted = IsSquatted(name, {st.st_uid, st.st_gid, st.st_mode}, ::geteuid());
    if (TryLock(fd.get(), F_WRLCK)) {  // nobody holds it
      if (!StillLinked(file, st)) return Step::Retry;
      // With creation, a removed name leads to another round that publishes a new file. Without
      // it, an unheld segment counts as not found whether or not the unlink worked.
      if (::unlinkat(dir, file.c_str(), 0) == 0 || errno == ENOENT || !creation) {
        if (creation) return Step::Retry;
        *error = ERROR_FILE_NOT_FOUND;
        return Step::Failed;
      }
      if (squatted) {
        *error = ERROR_ACCESS_DENIED;
        return Step::Failed;
      }
      // The exclusive lock is kept during the rebuild, so other openers wait in LockShared and
      // never read a half-made header.
      ObjectHeader* header = Build(fd.get(), kind, *creation, error);  // someone else's file: rebuild in place
      if (!header) return Step::Failed;
      TryLock(fd.get(), F_RDLCK);  // turns the exclusive lock into a shared one at once
      segment->m_header = header;
      segment->m_fd = fd.release();
      *existed = false;
      return Step::Done;
    }
    if (squatted) {
      *error = ERROR_ACCESS_DENIED;
      return Step::Failed;
    }
    if (!LockShared(fd.get())) {
      *error = ERROR_TIMEOUT;
      return Step::Failed;
    }
    // The wait for the lock may have covered a rebuild with another size, or an unlink by the last
    // holder, so the facts are read again.
    if (::fstat(fd.get(), &st) != 0 || !StillLinked(file, st)) return Step::Retry;
    // Reading a header mapped from a shorter file could raise SIGBUS, so the size is checked
    // before mapping.
    ObjectHeader* header = static_cast<std::uint64_t>(st.st_size) >= DataOffset() ? MapHeader(fd.get()) : nullptr;
    if (!header || !HeaderFits(*header, kind, st)) {
      if (header) ::munmap(header, DataOffset());
      *error = ERROR_INVALID_HANDLE;
      return Step::Failed;
    }
    segment->m_header = header;
    segment->m_fd = fd.release();
    *existed = true;
    return Step::Done;
  };

  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    UniqueFd fd(::openat(dir, file.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    bool existed = false;
    Step step;
    if (fd.get() >= 0) {
      step = adopt(fd, &existed);
    } else if (errno != ENOENT) {
      *error = errno == ELOOP ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno);
      step = Step::Failed;
    } else if (!creation) {
      *error = ERROR_FILE_NOT_FOUND;
      step = Step::Failed;
    } else {
      step = publish();
    }
    if (step == Step::Failed) return std::nullopt;
    if (step == Step::Done) {
      struct stat st {};
      ::fstat(segment->m_fd, &st);
      // Device and inode are the same for every open of this file, so two handles to one object
      // compare equal.
      segment->m_id = {st.st_dev, st.st_ino};
      return Opened{segment, existed};
    }
  }
  *error = ERROR_TIMEOUT;
  return std::nullopt;
}

}  // namespace zv::win32
