/*
 * Hands name resolution to the kernel through openat2, so the check that a name stays below the
 * root and the open itself are one step.
 */
#include "platform/base/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace zv {

int OpenBeneath(int rootFd, const std::string& path, int flags, unsigned mode, Links links) {
  open_how how{};
  how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC | (links == Links::Refuse ? O_NOFOLLOW : 0));
  // openat2 refuses a nonzero mode with EINVAL when nothing can be created.
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | (links == Links::Refuse ? RESOLVE_NO_SYMLINKS : 0);
  // RESOLVE_BENEATH rejects absolute names, so the leading slash is skipped: "/a/b" becomes "a/b".
  const char* name = path.empty() ? "." : path.c_str() + 1;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, rootFd, name, &how, sizeof(how));
    if (fd >= 0 || errno != EINTR) return static_cast<int>(fd);
  }
}

ParentBeneath::ParentBeneath(int rootFd, const std::string& path, Links links) {
  const auto slash = path.rfind('/');
  m_leaf = path.substr(slash + 1);
  if (slash == 0 || slash == std::string::npos) {
    // The caller's own descriptor is borrowed here; m_owned stays false and the destructor leaves
    // it open.
    m_fd = rootFd;
    return;
  }
  m_fd = OpenBeneath(rootFd, path.substr(0, slash), O_PATH | O_DIRECTORY, 0, links);
  if (m_fd < 0) m_error = errno;
  m_owned = m_fd >= 0;
}

ParentBeneath::~ParentBeneath() {
  if (m_owned) ::close(m_fd);
}

}  // namespace zv
