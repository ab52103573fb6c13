// The main of the Qt tests: GoogleTest with one QApplication for the whole run on the offscreen platform, so
// no test depends on a display, and with the run's own runtime, settings and cache folders, so no test reads
// or leaves the machine's Qt settings (file dialogs remember folders there). Listing the tests builds no
// application.
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class QtApplicationEnvironment final : public ::testing::Environment {
 public:
  QtApplicationEnvironment(int& argc, char** argv) : m_argc(argc), m_argv(argv) {}

  void SetUp() override {
    m_folders = std::make_unique<zvtest::TempDir>("qt");
    m_env.push_back(std::make_unique<zvtest::ScopedEnv>("QT_QPA_PLATFORM", "offscreen"));
    m_env.push_back(std::make_unique<zvtest::ScopedEnv>("XDG_RUNTIME_DIR", m_folders->path()));
    m_env.push_back(std::make_unique<zvtest::ScopedEnv>("XDG_CONFIG_HOME", *m_folders / "config"));
    m_env.push_back(std::make_unique<zvtest::ScopedEnv>("XDG_CACHE_HOME", *m_folders / "cache"));
    m_application = std::make_unique<QApplication>(m_argc, m_argv);
  }

  void TearDown() override {
    m_application.reset();
    m_env.clear();
    m_folders.reset();
  }

 private:
  int& m_argc;
  char** m_argv;
  std::unique_ptr<zvtest::TempDir> m_folders;
  std::vector<std::unique_ptr<zvtest::ScopedEnv>> m_env;
  std::unique_ptr<QApplication> m_application;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment(argc, argv));
  return RUN_ALL_TESTS();
}
