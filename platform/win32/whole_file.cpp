/*
 * Reads a regular file into memory in one call, up to a size limit, and reports its resolved path
 * and its device and inode with the bytes. The result is filled in only after the reading has
 * succeeded; on an error the code is returned and it stays untouched.
 */
#include "platform/win32/whole_file.h"

#include "platform/base/unique_fd.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/path_resolve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zv::win32 {

namespace {


}  // namespace

DWORD ReadWholeFile(std::u16string_view path, size_t maxBytes, WholeFile* out) {
  DWORD error = ERROR_SUCCESS;
  const auto posix = ResolvePath(path, &error);
  if (!posix) return error;
  // O_NONBLOCK: a FIFO in place of the file must not hang the open; regular files ignore the flag.
  const UniqueFd fd(::open(posix->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Win32ErrorFromErrno(errno);
  struct stat st {};
  // Asks the open descriptor, not the path, so type, size and identity belong to the file being
  // read even if the path is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0) return Win32ErrorFromErrno(errno);
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  // A file of exactly maxBytes is still read.
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes) return ERROR_FILE_TOO_LARGE;

  // The size is fixed here; bytes appended later are not read.
  std::string bytes(static_cast<size_t>(st.st_size), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pread(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Win32ErrorFromErrno(errno);
    if (n == 0) break;  // the file shrank while we read it
    done += static_cast<size_t>(n);
  }
  // Cuts off the zero bytes that were never filled when the file shrank.
  bytes.resize(done);

  char resolved[PATH_MAX];
  out->path = ::realpath(posix->c_str(), resolved) ? resolved : *posix;
  out->bytes = std::move(bytes);
  out->device = st.st_dev;
  out->inode = st.st_ino;
  return ERROR_SUCCESS;
}

}  // namespace zv::win32
