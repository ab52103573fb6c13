/*
 * Picks a base folder, has mkdtemp make a uniquely named folder in it, and removes the whole tree
 * on destruction.
 */
#include "testsupport/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace zvtest {
namespace {

// Whether a user who is neither owner nor in the group can pass through every folder of the absolute path.
bool EveryUserCanEnter(const std::filesystem::path& folder) {
  if (!folder.is_absolute()) return false;
  std::filesystem::path at = folder.root_path();
  for (const auto& part : folder.relative_path()) {
    at /= part;
    struct stat st {};
    // The execute bit for others decides: a folder of mode 0711 passes, one of 0750 does not.
    if (::stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH)) return false;
  }
  return true;
}

std::string BaseFolder() {
  const char* chosen = std::getenv("ZV_TEST_TMPDIR");
  // An explicit choice is taken without the reach check; an empty value counts as unset.
  if (chosen && *chosen) return chosen;
  const char* temp = std::getenv("TMPDIR");
  if (temp && EveryUserCanEnter(temp)) return temp;
  return "/tmp";
}

}  // namespace

TempDir::TempDir(const std::string& tag) {
  std::string pattern = BaseFolder() + "/zvtest-" + tag + "-XXXXXX";
  // mkdtemp overwrites the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  m_path = std::filesystem::absolute(buf.data()).string();
}

TempDir::~TempDir() {
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

}  // namespace zvtest
