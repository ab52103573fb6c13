/*
 * Implements the Win32 file calls on POSIX descriptors. CreateFileW resolves the path, opens it,
 * settles sharing, truncates if asked and publishes a FileObject behind a handle; the other calls
 * find that object through FileOf and work on its descriptor. Transfers use pread and pwrite with
 * explicit offsets, so the file position is a field of the object, guarded by positionMutex, and
 * not the kernel's. Transfers finish before the call returns, and an overlapped read leaves its
 * outcome in the OVERLAPPED for GetOverlappedResult.
 */
#include "platform/win32/file_api.h"

#include "platform/base/block_device.h"
#include "platform/base/open_beneath.h"
#include "platform/base/unique_fd.h"
#include "platform/base/utf.h"
#include "platform/host/admin_group.h"
#include "platform/win32/control_device.h"
#include "platform/win32/fault_injection.h"
#include "platform/win32/file_attributes.h"
#include "platform/win32/file_object.h"
#include "platform/win32/path_resolve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace zv::win32 {

// Also closes the descriptor when CreateFileW gives up after opening, since the object owns it
// from then on.
FileObject::~FileObject() {
  if (fd >= 0) ::close(fd);
}

namespace {

// CreateFileW refuses a request with any other access bit.
constexpr DWORD kKnownAccess = GENERIC_READ | GENERIC_WRITE;

// The returned pointer shares ownership, so the descriptor stays open until the caller is done
// even if the handle is closed meanwhile.
std::shared_ptr<FileObject> FileOf(HANDLE handle) {
  auto file = LookupHandleAs<FileObject>(handle);
  if (!file) SetLastError(ERROR_INVALID_HANDLE);
  return file;
}

BOOL FailWith(DWORD error) {
  SetLastError(error);
  return FALSE;
}

DWORD ErrorOfMissing(const std::string& path) {
  // Windows tells a missing folder on the way from a missing file.
  const auto slash = path.find_last_of('/');
  // A name without a folder, or directly below the root, has no parent that could be missing.
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st {};
  return ::stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                                  : ERROR_PATH_NOT_FOUND;
}

// Holds no O_TRUNC, because CreateFileW truncates by itself after the share check. Access 0 also
// opens for reading, as POSIX has no open without access; ReadFile still refuses such a handle by
// its access field.
int OpenFlags(DWORD access, DWORD disposition) {
  int flags = O_CLOEXEC;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) flags |= O_RDWR;
  else if (access & GENERIC_WRITE) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    default: break;
  }
  return flags;
}

bool Aligned(std::uint64_t value, std::uint32_t unit) { return value % unit == 0; }

// ext4 writes direct into reserved blocks up to ten times slower when the buffer's place within a block differs
// from the file offset's; such bytes are copied to a buffer that keeps in step. Without memory for it they go
// as they are.
const char* InStepWithOffset(const FileObject& file, std::int64_t offset, FileObject::StepBuffer& step,
                             const char* data, std::size_t bytes) {
  // CreateFileW fills in the block size only for direct handles; with 0 the data go out from where
  // they are.
  const std::uint32_t block = file.blockSize;
  if (block == 0) return data;
  // Distance of the offset from its block's start. For blocks of 4096 and offset 4608 the lag is
  // 512, so the data should also lie 512 bytes past a block boundary in memory.
  const auto lag = static_cast<std::size_t>(offset % block);
  if ((reinterpret_cast<std::uintptr_t>(data) - lag) % block == 0) return data;
  // Room for lag and data, rounded up to whole blocks, as aligned_alloc wants a multiple of the
  // alignment. Lag 512 with 4096 bytes gives (512 + 4096 + 4095) / 4096 = 2 blocks, or 8192 bytes.
  const std::size_t need = (lag + bytes + block - 1) / block * block;
  if (step.size < need) {
    step.data.reset(static_cast<char*>(std::aligned_alloc(block, need)));
    // The old buffer is gone by now, so a failed allocation must reset the size too, or the next
    // call would copy to a null pointer.
    step.size = step.data ? need : 0;
    if (!step.data) return data;
  }
  std::memcpy(step.data.get() + lag, data, bytes);
  return step.data.get() + lag;
}

// A step buffer for one transfer at an offset, given back to the handle's spares when it ends.
class SpareStepBuffer {
 public:
  // Takes a spare if there is one, else starts empty and lets InStepWithOffset allocate. Transfers
  // at an offset can overlap in time, so each needs a buffer of its own.
  explicit SpareStepBuffer(FileObject& file) : m_file(file) {
    std::lock_guard lock(file.spareStepMutex);
    if (file.spareStepBuffers.empty()) return;
    m_step = std::move(file.spareStepBuffers.back());
    file.spareStepBuffers.pop_back();
  }
  ~SpareStepBuffer() {
    // A transfer that needed no copy may never have allocated; an empty buffer is not worth
    // keeping.
    if (!m_step.data) return;
    std::lock_guard lock(m_file.spareStepMutex);
    m_file.spareStepBuffers.push_back(std::move(m_step));
  }
  SpareStepBuffer(const SpareStepBuffer&) = delete;
  SpareStepBuffer& operator=(const SpareStepBuffer&) = delete;
  FileObject::StepBuffer& Get() { return m_step; }

 private:
  FileObject& m_file;
  FileObject::StepBuffer m_step;
};

std::int64_t OffsetOf(const OVERLAPPED& overlapped) {
  // Widened before the shift, so that OffsetHigh = 1 and Offset = 0 give 4294967296. A high part
  // with its top bit set comes out negative, which ReadFile and WriteFile refuse.
  return static_cast<std::int64_t>(std::uint64_t(overlapped.OffsetHigh) << 32 | overlapped.Offset);
}

// The alignment that an unbuffered transfer must keep.
bool TransferAllowed(const FileObject& file, std::int64_t offset, const void* buffer, DWORD bytes) {
  // Goes by what the caller asked for, so the rule holds even where the file system refused
  // O_DIRECT. With sectors of 512, offset 1024 and 4096 bytes pass, while 100 bytes do not.
  if (!file.unbuffered) return true;
  return Aligned(static_cast<std::uint64_t>(offset), file.sectorSize) && Aligned(bytes, file.sectorSize) &&
         Aligned(reinterpret_cast<std::uintptr_t>(buffer), file.sectorSize);
}

}  // namespace

// Tells whether O_DIRECT really took effect, not merely whether it was requested. An invalid
// handle is simply false.
bool IsDirectHandle(HANDLE handle) {
  auto file = LookupHandleAs<FileObject>(handle);
  return file && file->direct;
}

namespace {

bool OwnershipOf(const struct stat& st, FileOwnership* ownership) {
  *ownership = {st.st_uid, st.st_gid, static_cast<std::uint32_t>(st.st_mode & 07777)};
  return true;
}

}  // namespace

bool GetFileOwnership(HANDLE handle, FileOwnership* ownership) {
  auto file = FileOf(handle);
  struct stat st {};
  if (!file) return false;
  if (::fstat(file->fd, &st) != 0) return FailWith(Win32ErrorFromErrno(errno));
  return OwnershipOf(st, ownership);
}

bool GiveToCacheFileOwners(HANDLE handle) {
  auto file = FileOf(handle);
  if (!file) return false;
  // Without an admin group the file goes to group 0.
  const gid_t group = AdminGroupId().value_or(0);
  // The owner changes before the mode, so the new group bits never apply to the old group. If the
  // second step fails, the new owner stays.
  if (::fchown(file->fd, 0, group) != 0 || ::fchmod(file->fd, CACHE_FILE_MODE) != 0)
    return FailWith(Win32ErrorFromErrno(errno));
  return true;
}

bool GetPathOwnership(LPCWSTR path, FileOwnership* ownership) {
  DWORD error = ERROR_SUCCESS;
  // Null is sorted out before a string_view is built from it, which would read through the
  // pointer.
  const auto resolved = path ? ResolvePath(std::u16string_view(path), &error) : std::nullopt;
  if (!resolved) return FailWith(path ? error : ERROR_INVALID_PARAMETER);
  struct stat st {};
  // lstat describes a link itself, not the file it leads to.
  if (::lstat(resolved->c_str(), &st) != 0) return FailWith(Win32ErrorFromErrno(errno));
  return OwnershipOf(st, ownership);
}

}  // namespace zv::win32

using namespace zv::win32;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* /*security*/,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
  // TRUNCATE_EXISTING needs write access, since the file is cut through the same descriptor.
  if (!fileName || creationDisposition < CREATE_NEW || creationDisposition > TRUNCATE_EXISTING ||
      (desiredAccess & ~kKnownAccess) != 0 ||
      (creationDisposition == TRUNCATE_EXISTING && !(desiredAccess & GENERIC_WRITE))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Device names are taken out before ResolvePath, as they name no file on a volume.
  if (IsDevicePath(fileName)) return OpenDevice(fileName, creationDisposition);
  DWORD error = ERROR_SUCCESS;
  std::size_t rootLength = 0;
  const auto path = ResolvePath(std::u16string_view(fileName), &error, &rootLength);
  if (!path) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }

  struct stat before {};
  // Must be asked before the open, which may create the file itself. The answer decides on
  // truncation and on ERROR_ALREADY_EXISTS.
  const bool existed = ::stat(path->c_str(), &before) == 0;
  const bool noLinks = flagsAndAttributes & FILE_FLAG_OPEN_REPARSE_POINT;
  // O_NOFOLLOW covers only the last part of the path; the folders before it are handled by
  // OpenBeneath.
  const int flags = OpenFlags(desiredAccess, creationDisposition) | (noLinks ? O_NOFOLLOW : 0);
  const bool unbuffered = flagsAndAttributes & FILE_FLAG_NO_BUFFERING;
  // Without links, none on the way below a volume's root either: a folder made a link there leads nowhere else.
  std::optional<zv::UniqueFd> volumeRoot;
  if (noLinks && rootLength > 0 && rootLength < path->size())
    volumeRoot.emplace(::open(path->substr(0, rootLength).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const auto openPath = [&](int how) {
    if (!volumeRoot) return ::open(path->c_str(), how, 0666);
    // A root that could not be opened fails the call instead of falling back to the plain path.
    if (volumeRoot->get() < 0) return -1;
    return zv::OpenBeneath(volumeRoot->get(), path->substr(rootLength), how, 0666, zv::Links::Refuse);
  };
  // The system's own readers open with O_NOATIME: a Zenvaro view takes that from a privileged caller as an open
  // whose reads are neither served from a cache nor counted. Only the file's owner or a privileged caller may
  // ask for it; anyone else reads as usual.
  int fd = -1;
  if (flagsAndAttributes & FILE_ATTRIBUTE_OFFLINE) fd = openPath(flags | O_NOATIME);
  // The second try happens only when O_NOATIME was not asked for or was refused with EPERM; any
  // other failure stands.
  if (fd < 0 && (!(flagsAndAttributes & FILE_ATTRIBUTE_OFFLINE) || errno == EPERM)) fd = openPath(flags);
  if (fd < 0) {
    // Saved first, because ErrorOfMissing calls stat, which may change errno. ELOOP, the result of
    // a refused link, is reported as access denied.
    const int err = errno;
    SetLastError(err == ENOENT ? ErrorOfMissing(*path) : err == ELOOP ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(err));
    return INVALID_HANDLE_VALUE;
  }

  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->access = desiredAccess;
  file->flagsAndAttributes = flagsAndAttributes;
  file->unbuffered = unbuffered;
  // O_DIRECT where the file system has it; tmpfs and FUSE may refuse it, then the handle stays buffered.
  file->direct = unbuffered && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_DIRECT) == 0;
  file->sectorSize = zv::SectorSizeOfFd(fd);

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  // A directory can be opened for reading under POSIX, so it has to be turned away here.
  if (S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (file->direct && st.st_blksize > 0) file->blockSize = static_cast<std::uint32_t>(st.st_blksize);
  // Device and inode are passed rather than the path, so hard links and different spellings mean
  // the same file.
  if (!file->share.Acquire(st.st_dev, st.st_ino, desiredAccess, shareMode)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  // Truncate only once the share check let us in.
  const bool truncate = creationDisposition == TRUNCATE_EXISTING || (creationDisposition == CREATE_ALWAYS && existed);
  // OPEN_ALWAYS never cuts, and a file that CREATE_ALWAYS has just made has nothing to cut.
  if (truncate && ::ftruncate(fd, 0) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = InsertHandle(std::move(file));
  const bool reportsExisting = creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
  // Set last, so that no step above can overwrite it. Callers must judge success by the handle,
  // not by this code.
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED* overlapped) {
  if (bytesRead) *bytesRead = 0;
  if (overlapped) {
    // Assumes failure up front, so every early return leaves an error for GetOverlappedResult;
    // only the end of a good read replaces it.
    overlapped->Internal = ERROR_IO_DEVICE;
    overlapped->InternalHigh = 0;
  }
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (!buffer && bytesToRead) return FailWith(ERROR_INVALID_PARAMETER);
  if (!(file->access & GENERIC_READ)) return FailWith(ERROR_ACCESS_DENIED);
  // A transfer at the file position holds it throughout; one at an offset only to move it at the end.
  std::unique_lock lock(file->positionMutex, std::defer_lock);
  if (!overlapped) lock.lock();
  const std::int64_t offset = overlapped ? OffsetOf(*overlapped) : file->position;
  if (offset < 0 || !TransferAllowed(*file, offset, buffer, bytesToRead)) return FailWith(ERROR_INVALID_PARAMETER);
  // Counted only after the argument checks, so a refused call does not use up an armed fault.
  const FaultDecision fault = NextFault(FaultOp::Read);
  if (fault.fail) return FailWith(fault.error);
  const DWORD want = fault.limit && fault.limitBytes < bytesToRead ? fault.limitBytes : bytesToRead;
  DWORD done = 0;
  // pread may deliver less than asked, so the loop goes on until the request is filled or the file
  // ends.
  while (done < want) {
    const ssize_t n = ::pread(file->fd, static_cast<char*>(buffer) + done, want - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A failure midway reports no bytes and leaves the position alone, even if earlier rounds
      // delivered some.
      return FailWith(Win32ErrorFromErrno(errno));
    }
    // Reading at or past the end therefore succeeds with 0 bytes.
    if (n == 0) break;  // end of file
    done += static_cast<DWORD>(n);
    // O_DIRECT stops inside a sector only at the end of the file; asking again there would be misaligned.
    if (file->direct && n % file->sectorSize != 0) break;
  }
  // Only an overlapped read arrives here without the lock; locking a second time would throw.
  if (!lock.owns_lock()) lock.lock();
  // A read at an explicit offset moves the position as well.
  file->position = offset + done;
  if (bytesRead) *bytesRead = done;
  if (overlapped) {
    overlapped->Internal = ERROR_SUCCESS;
    overlapped->InternalHigh = done;
  }
  return TRUE;
}

BOOL GetOverlappedResult(HANDLE handle, OVERLAPPED* overlapped, DWORD* bytesTransferred, BOOL /*wait*/) {
  if (bytesTransferred) *bytesTransferred = 0;
  if (!FileOf(handle)) return FALSE;
  if (!overlapped) return FailWith(ERROR_INVALID_PARAMETER);
  // Internal holds a Win32 code here, as ReadFile stored it, and so can be passed on unchanged.
  if (overlapped->Internal != ERROR_SUCCESS) return FailWith(static_cast<DWORD>(overlapped->Internal));
  if (bytesTransferred) *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
  return TRUE;
}

BOOL CancelIoEx(HANDLE handle, OVERLAPPED* /*overlapped*/) {
  if (!FileOf(handle)) return FALSE;
  // Transfers are finished when their call returns, so there is never one left to cancel.
  return FailWith(ERROR_NOT_FOUND);
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, OVERLAPPED* overlapped) {
  if (bytesWritten) *bytesWritten = 0;
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (!buffer && bytesToWrite) return FailWith(ERROR_INVALID_PARAMETER);
  if (!(file->access & GENERIC_WRITE)) return FailWith(ERROR_ACCESS_DENIED);
  std::unique_lock lock(file->positionMutex, std::defer_lock);
  if (!overlapped) lock.lock();
  const std::int64_t offset = overlapped ? OffsetOf(*overlapped) : file->position;
  if (offset < 0 || !TransferAllowed(*file, offset, buffer, bytesToWrite)) return FailWith(ERROR_INVALID_PARAMETER);
  const FaultDecision fault = NextFault(FaultOp::Write);
  // A fault with a limit goes on: for 65536 bytes and a limit of 4096, the first 4096 are written,
  // bytesWritten says 4096, and the call then fails with the fault's error.
  if (fault.fail && !fault.limit) return FailWith(fault.error);
  const DWORD want = fault.limit && fault.limitBytes < bytesToWrite ? fault.limitBytes : bytesToWrite;
  // The handle's own step buffer is protected by positionMutex, which an overlapped write does not
  // hold yet, so it borrows a spare. The spare must outlive the loop, as data may point into it.
  std::optional<SpareStepBuffer> spare;
  if (overlapped) spare.emplace(*file);
  const char* data = InStepWithOffset(*file, offset, spare ? spare->Get() : file->stepBuffer,
                                      static_cast<const char*>(buffer), want);
  DWORD done = 0;
  DWORD error = fault.fail ? fault.error : ERROR_SUCCESS;
  while (done < want) {
    const ssize_t n = ::pwrite(file->fd, data + done, want - done, offset + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = Win32ErrorFromErrno(errno);
      // Unlike a read, a failed write still reports the bytes that went out and moves the position
      // past them.
      break;
    }
    done += static_cast<DWORD>(n);
  }
  if (!lock.owns_lock()) lock.lock();
  file->position = offset + done;
  if (bytesWritten) *bytesWritten = done;
  if (error != ERROR_SUCCESS) return FailWith(error);
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  std::lock_guard lock(file->positionMutex);
  std::int64_t base = 0;
  switch (moveMethod) {
    case FILE_BEGIN: break;
    case FILE_CURRENT: base = file->position; break;
    case FILE_END: {
      struct stat st {};
      if (::fstat(file->fd, &st) != 0) return FailWith(Win32ErrorFromErrno(errno));
      base = st.st_size;
      break;
    }
    default: return FailWith(ERROR_INVALID_PARAMETER);
  }
  std::int64_t target = 0;
  // A sum beyond 64 bits is refused before the position changes. A target past the end of the file
  // is allowed and does not grow it.
  if (__builtin_add_overflow(base, distance.QuadPart, &target)) return FailWith(ERROR_INVALID_PARAMETER);
  if (target < 0) return FailWith(ERROR_NEGATIVE_SEEK);
  file->position = target;
  if (newPosition) newPosition->QuadPart = target;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE handle) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (!(file->access & GENERIC_WRITE)) return FailWith(ERROR_ACCESS_DENIED);
  std::lock_guard lock(file->positionMutex);
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) return FailWith(Win32ErrorFromErrno(errno));
  // Growing a file reserves its space, as on NTFS: a full disk fails here, not in a later write, and unbuffered
  // writes that do not cover whole file-system blocks never land in holes (ext4 makes those 30 times slower).
  if (file->position > st.st_size) {
    // Reserves just the new part and raises the size with it: from 1000 to position 5000 that is
    // 4000 bytes starting at 1000.
    if (::fallocate(file->fd, 0, st.st_size, file->position - st.st_size) == 0) return TRUE;
    // Where the file system cannot reserve space, ftruncate below grows the file without it. Other
    // errors, such as a full disk, end the call.
    if (errno != EOPNOTSUPP) return FailWith(Win32ErrorFromErrno(errno));
  }
  // Also the way to shrink: bytes past the position are dropped.
  if (::ftruncate(file->fd, file->position) != 0) return FailWith(Win32ErrorFromErrno(errno));
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (!size) return FailWith(ERROR_INVALID_PARAMETER);
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) return FailWith(Win32ErrorFromErrno(errno));
  size->QuadPart = st.st_size;
  return TRUE;
}

BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* information) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (!information) return FailWith(ERROR_INVALID_PARAMETER);
  struct stat st {};
  if (::fstat(file->fd, &st) != 0) return FailWith(Win32ErrorFromErrno(errno));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const auto index = static_cast<std::uint64_t>(st.st_ino);
  *information = BY_HANDLE_FILE_INFORMATION{};
  information->dwFileAttributes = AttributesOf(st);
  information->ftCreationTime = FileTimeOf(st.st_ctim);
  information->ftLastAccessTime = FileTimeOf(st.st_atim);
  information->ftLastWriteTime = FileTimeOf(st.st_mtim);
  // Only the low 32 bits of the device number fit here.
  information->dwVolumeSerialNumber = static_cast<DWORD>(st.st_dev);
  // A size of 5 GiB, 0x140000000, splits into high 1 and low 0x40000000; the index below is split
  // the same way.
  information->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  information->nFileSizeLow = static_cast<DWORD>(size);
  information->nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  information->nFileIndexHigh = static_cast<DWORD>(index >> 32);
  information->nFileIndexLow = static_cast<DWORD>(index);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
  auto file = FileOf(handle);
  if (!file) return FALSE;
  if (!(file->access & GENERIC_WRITE)) return FailWith(ERROR_ACCESS_DENIED);
  const FaultDecision fault = NextFault(FaultOp::Flush);
  if (fault.fail) return FailWith(fault.error);
  // Returns only after the kernel has pushed the file's data and metadata to the device.
  if (::fsync(file->fd) != 0) return FailWith(Win32ErrorFromErrno(errno));
  return TRUE;
}
