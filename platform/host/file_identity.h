// What a file was when it was last looked at: device, inode, size, and the modification and change times in
// nanoseconds. A file changed behind the daemon's back (a write into the directory underneath, another mount
// namespace) no longer matches, even when the writer set the modification time back, because the change
// time moves with every change and cannot be set.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>

namespace zv {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t mtimeNs = 0;
  std::int64_t ctimeNs = 0;

  bool operator==(const FileIdentity&) const = default;
};

FileIdentity FileIdentityOf(const struct stat& st);
// nullopt when the file cannot be looked at (errno set).
std::optional<FileIdentity> FileIdentityOfFd(int fd);
// The entry `name` of the folder `dirFd`, not following a final symbolic link.
std::optional<FileIdentity> FileIdentityAt(int dirFd, const char* name);

// True when `now` is the same file with the same content as `before`; an identity that could not be taken is
// never unchanged.
bool Unchanged(const FileIdentity& before, const std::optional<FileIdentity>& now);

}  // namespace zv
