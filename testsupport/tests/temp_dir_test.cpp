// Temporary folders lie where another user can reach them, wherever the test runs from and whatever $TMPDIR
// names.
#include "testsupport/temp_dir.h"

#include "testsupport/child_process.h"
#include "testsupport/scoped_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

using zvtest::ChildProcess;
using zvtest::ScopedEnv;
using zvtest::TempDir;

class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const std::string& folder) : m_old(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~ScopedWorkingFolder() { std::filesystem::current_path(m_old); }

 private:
  std::filesystem::path m_old;
};

TEST(TempDirTest, AnotherUserReachesAFolderOpenedToOthersBelowAClosedWorkingFolderOrTMPDIR) {
  if (::geteuid() != 0) GTEST_SKIP() << "acting as another user needs root";
  // A checkout in root's home: a working folder, and a $TMPDIR, below a folder others cannot enter.
  TempDir closed("closed");
  ASSERT_EQ(::chmod(closed.path().c_str(), 0700), 0);
  const ScopedEnv noChoice("ZV_TEST_TMPDIR", std::nullopt);
  const ScopedWorkingFolder inClosed(closed.path());
  for (const std::optional<std::string>& temp : {std::optional<std::string>(), std::optional(closed.path())}) {
    SCOPED_TRACE(temp ? "TMPDIR closed to others" : "no TMPDIR");
    const ScopedEnv tmpdir("TMPDIR", temp);
    TempDir shared("shared");
    ASSERT_EQ(::chmod(shared.path().c_str(), 0755), 0);
    ChildProcess other([&] {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) return 80;
      return ::access(shared.path().c_str(), R_OK | X_OK) == 0 ? 0 : 1;
    });
    EXPECT_EQ(other.Wait(), 0) << shared.path();
  }
}

}  // namespace
