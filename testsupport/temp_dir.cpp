#include "testsupport/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace zvtest {

TempDir::TempDir(const std::string& tag) {
  const char* base = std::getenv("ZV_TEST_TMPDIR");
  std::string pattern = std::string(base && *base ? base : ".") + "/tmp-" + tag + "-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  m_path = std::filesystem::absolute(buf.data()).string();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

}  // namespace zvtest
