// The speed check against the real daemon: its runs read the source volume's files through the view, with
// caching off for the direct runs and on (the cache file holds the files) for the cached runs. The timed start
// is a stand-in that reads the files itself, so the journal names this test as their reader.
#include "common/driver_link.h"
#include "platform/base/utf.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "speedcheck/measure/main_dlg.h"
#include "speedcheck/measure/tests/measure_fakes.h"
#include "speedcheck/measure/zenvar_measure_driver.h"
#include "tests/e2e/speed_check_files.h"
#include "tests/e2e/zenvar_world.h"
#include "testsupport/file_text.h"
#include "ui/resource_string.h"
#include "ui/testsupport/recording_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>

namespace zvtest {
namespace {

// Reads every file of the source volume once, unbuffered, through the view.
class ReadingLaunch final : public zv::measure::TimedLaunchDialog {
 public:
  ReadingLaunch(std::string view, const std::map<std::string, std::string>& files)
      : m_view(std::move(view)), m_files(files) {}
  void SetApplicationPath(std::u16string) override {}
  void SetTitle(std::u16string) override {}
  void Run() override {
    const auto start = std::chrono::steady_clock::now();
    for (const auto& [name, bytes] : m_files) EXPECT_EQ(ReadAll(m_view + "/" + name, true), bytes) << name;
    m_runMs = static_cast<DWORD>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() + 1);
  }
  DWORD RunTime() const override { return m_runMs; }
  bool Aborted() const override { return false; }

 private:
  std::string m_view;
  const std::map<std::string, std::string>& m_files;
  DWORD m_runMs = 0;
};

class SpeedCheckOverTheDaemon : public ZenvarWorld {
 protected:
  void TearDown() override {
    ZenvarWorld::TearDown();
    zv::ResetDriverLinkForTests();
  }
};

TEST_F(SpeedCheckOverTheDaemon, TwoPassesLogTheRunsListEachFileOnceAndLeaveCachingOn) {
  ASSERT_TRUE(zv::win32::SetProgramResources(zv::BuiltInResourceText()));
  zv::ResetDriverLinkForTests();
  TempDir folder("speed-check");
  RecordingMainView view;
  zv::measure::ZenvarMeasureDriver driver;
  FakeMeasureSystem system;
  RecordingMessages messages;
  FakeFileDialogs files;
  zv::measure::CMainDlg dialog({view, driver, system, messages, files,
                                [&] { return std::make_unique<ReadingLaunch>(sourceView, sourceFiles); },
                                [](UINT id) { return zv::ui::ResourceString(id); }, folder.path() + "/"});
  view.path = system.existingFile;
  view.passes = u"2";
  dialog.RunSpeedCheck();

  ExpectMeasuresEntry(FileText(folder / "measures.txt"), "/opt/app/bin/reader", 2);

  // One line per file: the journal's records of a file, however many, make one entry. Which collection a
  // read lands in is the driver's timing, so only the source's files may be named.
  const auto listed = FilesReadLines(FileText(folder / "filesread.txt"));
  EXPECT_FALSE(listed.empty());
  for (const auto& [name, time] : listed) {
    EXPECT_GT(time, 0u) << name;
    EXPECT_TRUE(std::any_of(sourceFiles.begin(), sourceFiles.end(), [&](const auto& file) {
      std::string path = "S:\\" + file.first;
      for (char& c : path) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return path == name;
    })) << name;
  }
  EXPECT_EQ(system.usagelens, std::vector<std::u16string>{u"/stat" + zv::Utf8ToUtf16(folder / "filesread.txt")});

  ExpectCachingOn(sourceView, sourceFiles);
}

}  // namespace
}  // namespace zvtest
