// A folder that lives as long as the test needs it, never in the build or source tree. It is made (mode 700)
// under $ZV_TEST_TMPDIR when set, else under $TMPDIR when every user can enter it, else under /tmp: tests that
// act as another user open their own folder to others, and reach it only when every folder above it lets
// them through.
#pragma once

#include <string>

namespace zvtest {

class TempDir {
 public:
  explicit TempDir(const std::string& tag = "zv");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

}  // namespace zvtest
