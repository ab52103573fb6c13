#include "platform/host/dead_view_mount.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host/fuse_view.h"
#include "platform/host/mount_info.h"

namespace zv {
namespace {

// The mount table's spelling of `path`: its folder resolved (the last component may be the dead mount itself,
// which cannot be resolved), the last component as it is.
std::string CanonicalMountPoint(const std::string& path, std::string* error) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos || trimmed.size() == 1) {
    *error = "the view path " + path + " is not an absolute path below the root";
    return {};
  }
  const std::string folder = slash == 0 ? "/" : trimmed.substr(0, slash);
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (resolved == nullptr) {
    *error = "cannot resolve " + folder + ": " + std::strerror(errno);
    return {};
  }
  std::string canonical = resolved;
  std::free(resolved);
  if (canonical != "/") canonical += "/";
  return canonical + trimmed.substr(slash + 1);
}

bool Dead(const std::string& mountpoint) {
  struct stat st {};
  return ::stat(mountpoint.c_str(), &st) != 0 && errno == ENOTCONN;
}

}  // namespace

int ClearDeadView(const std::string& mountpoint, std::string* error) {
  const std::string canonical = CanonicalMountPoint(mountpoint, error);
  if (canonical.empty()) return -1;
  const std::optional<std::string> text = ReadOwnMountInfo(error);
  if (!text) return -1;
  const std::optional<std::vector<MountInfoEntry>> mounts = ParseMountInfo(*text, error);
  if (!mounts) return -1;
  int cleared = 0;
  // Stacked views: the last one hides the others and is the one a path reaches, so they go from the top.
  for (auto it = mounts->rbegin(); it != mounts->rend(); ++it) {
    if (it->mountPoint != canonical) continue;
    // Only the top mount is reachable: another kind of mount, or a view with a server, is not ours to touch.
    if (it->fsType != kFuseViewType || !Dead(canonical)) break;
    if (::umount2(canonical.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) != 0) {
      *error = "cannot detach the dead view on " + canonical + ": " + std::strerror(errno);
      return -1;
    }
    ++cleared;
  }
  return cleared;
}

}  // namespace zv
