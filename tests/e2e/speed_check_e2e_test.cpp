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
#include "tests/e2e/zenvar_world.h"
#include "ui/resource_string.h"
#include "ui/testsupport/recording_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>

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

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// "<prefix> <digits> ms"
bool TimedLine(const std::string& line, const std::string& prefix) {
  if (line.rfind(prefix + " ", 0) != 0 || line.size() < prefix.size() + 5) return false;
  const std::string time = line.substr(prefix.size() + 1);
  return time.find_first_not_of("0123456789") == time.size() - 3 && time.compare(time.size() - 3, 3, " ms") == 0;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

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

  // The entry: date, path, an empty line, the four runs' lines, the result and three line feeds.
  const std::string measures = ReadText(folder / "measures.txt");
  const std::vector<std::string> lines = Lines(measures);
  ASSERT_EQ(lines.size(), 14u) << measures;
  EXPECT_FALSE(lines[0].empty());
  EXPECT_EQ(lines[1], "/opt/app/bin/reader");
  EXPECT_EQ(lines[2], "");
  EXPECT_TRUE(TimedLine(lines[3], "Pass 1 of 2. Direct access")) << lines[3];
  EXPECT_TRUE(TimedLine(lines[4], "Pass 1 of 2. Cache enabled")) << lines[4];
  EXPECT_TRUE(TimedLine(lines[5], "Pass 2 of 2. Direct access")) << lines[5];
  EXPECT_TRUE(TimedLine(lines[6], "Pass 2 of 2. Cache enabled")) << lines[6];
  EXPECT_EQ(lines[7].rfind("Total direct access time: ", 0), 0u) << lines[7];
  EXPECT_EQ(lines[8].rfind("Total cached access time: ", 0), 0u) << lines[8];
  ASSERT_EQ(lines[9].rfind("Cache hits ", 0), 0u) << lines[9];
  EXPECT_GT(std::stoi(lines[9].substr(11)), 90) << "the cached runs were served from the cache";
  EXPECT_EQ(lines[10], "");
  EXPECT_EQ(lines[11].rfind("Ratio: ", 0), 0u) << lines[11];
  EXPECT_EQ(measures.substr(measures.size() - 3), "\n\n\n");

  // One line per file: the journal's records of a file, however many, make one entry. Which collection a
  // read lands in is the driver's timing, so only the source's files may be named.
  std::istringstream list(ReadText(folder / "filesread.txt"));
  std::set<std::string> listed;
  for (std::string line; std::getline(list, line);) {
    const size_t blank = line.find(' ');
    if (blank == 0 || blank == std::string::npos || line.find_first_not_of("0123456789") != blank ||
        line.compare(blank + 1, 3, "S:\\") != 0) {
      ADD_FAILURE() << "not a file line: " << line;
      continue;
    }
    EXPECT_GT(std::stoull(line.substr(0, blank)), 0u) << line;
    EXPECT_TRUE(listed.insert(line.substr(blank + 1)).second) << "listed twice: " << line;
  }
  EXPECT_FALSE(listed.empty());
  for (const std::string& name : listed) {
    EXPECT_TRUE(std::any_of(sourceFiles.begin(), sourceFiles.end(), [&](const auto& file) {
      std::string path = "S:\\" + file.first;
      for (char& c : path) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      return path == name;
    })) << name;
  }
  EXPECT_EQ(system.usagelens, std::vector<std::u16string>{u"/stat" + zv::Utf8ToUtf16(folder / "filesread.txt")});

  // Caching is on again: a read now comes from the cache.
  zv::DioStat before{}, after{};
  ASSERT_TRUE(ReadStat(before));
  const auto& [name, bytes] = *sourceFiles.begin();
  EXPECT_EQ(ReadAll(sourceView + "/" + name, true), bytes);
  ASSERT_TRUE(ReadStat(after));
  EXPECT_GE(after.CacheBytes - before.CacheBytes, bytes.size());
}

}  // namespace
}  // namespace zvtest
