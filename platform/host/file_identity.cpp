/*
 * Reduces a stat result to five comparable numbers; both lookups go through FileIdentityOf, so
 * identities taken by descriptor and by name can be compared with each other.
 */
#include "platform/host/file_identity.h"

#include <fcntl.h>

namespace zv {

namespace {

std::int64_t Nanoseconds(const struct timespec& t) {
  // Widened before the multiplication; 2 s and 5 ns give 2000000005.
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

FileIdentity FileIdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.mtimeNs = Nanoseconds(st.st_mtim);
  id.ctimeNs = Nanoseconds(st.st_ctim);
  return id;
}

std::optional<FileIdentity> FileIdentityOfFd(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return std::nullopt;
  return FileIdentityOf(st);
}

std::optional<FileIdentity> FileIdentityAt(int dirFd, const char* name) {
  struct stat st {};
  // A file replaced by a symbolic link to it shows the link's own inode and so counts as changed.
  if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return FileIdentityOf(st);
}

bool Unchanged(const FileIdentity& before, const std::optional<FileIdentity>& now) {
  return now && *now == before;
}

}  // namespace zv
