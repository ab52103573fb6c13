// A folder that lives as long as the test needs it. It is made under the test's working folder (the build
// tree, on a real disk file system) unless ZV_TEST_TMPDIR names another place.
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
