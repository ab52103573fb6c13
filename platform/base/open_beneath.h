// Names below a directory, resolved from its fd so that nothing (no "..", no symbolic link) leads out of it.
#pragma once

#include <string>

namespace zv {

// Whether symbolic links on the way are followed (inside the directory only) or refused with ELOOP; refused, a
// last component that is a link opens only as itself (O_PATH | O_NOFOLLOW).
enum class Links { Follow, Refuse };

// Opens `path` ("/a/b", or "" for the directory itself) below `rootFd`. -1 with errno on failure; errno EXDEV
// when the name leads out of the directory.
int OpenBeneath(int rootFd, const std::string& path, int flags, unsigned mode = 0, Links links = Links::Follow);

// The directory that holds `path` (not the root), opened below `rootFd`, and the last component.
class ParentBeneath {
 public:
  ParentBeneath(int rootFd, const std::string& path, Links links = Links::Follow);
  ~ParentBeneath();
  ParentBeneath(const ParentBeneath&) = delete;
  ParentBeneath& operator=(const ParentBeneath&) = delete;

  int Fd() const { return m_fd; }  // -1 with errno when the directory is not there
  int Error() const { return m_error; }
  const std::string& Leaf() const { return m_leaf; }

 private:
  int m_fd = -1;
  bool m_owned = false;
  int m_error = 0;
  std::string m_leaf;
};

}  // namespace zv
