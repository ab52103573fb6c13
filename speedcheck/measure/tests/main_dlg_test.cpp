#include "speedcheck/measure/main_dlg.h"

#include "platform/base/utf.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "speedcheck/measure/tests/measure_fakes.h"
#include "testsupport/temp_dir.h"
#include "ui/resource_string.h"
#include "ui/testsupport/recording_messages.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using zv::measure::CMainDlg;
using zvtest::JornalRecord;
using zvtest::ScriptedRun;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class MeasureCheck : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(zv::win32::SetProgramResources(zv::BuiltInResourceText())); }

  // Runs one check of the application with the passes typed in the window.
  void Check(const std::u16string& passes) {
    view.path = system.existingFile;
    view.passes = passes;
    dialog.RunSpeedCheck();
  }

  std::string Measures() const { return ReadWhole(folder / "measures.txt"); }
  std::string FilesRead() const { return ReadWhole(folder / "filesread.txt"); }
  bool FilesReadWritten() const { return std::ifstream(folder / "filesread.txt").good(); }
  size_t Runs() const {
    return static_cast<size_t>(std::count_if(driver.events.begin(), driver.events.end(),
                                             [](const std::string& e) { return e.rfind("run ", 0) == 0; }));
  }

  zvtest::TempDir folder{"measure"};
  zvtest::RecordingMainView view;
  zvtest::FakeMeasureDriver driver;
  zvtest::FakeMeasureSystem system;
  zvtest::RecordingMessages messages;
  zvtest::FakeFileDialogs files;
  std::deque<ScriptedRun> script;
  CMainDlg dialog{{view, driver, system, messages, files,
                   [this] { return std::make_unique<zvtest::FakeLaunch>(driver, script); },
                   [](UINT id) { return zv::ui::ResourceString(id); }, folder.path() + "/"}};
};

// Two passes: the runs alternate caching off and on, measures.txt gets the entry appended, filesread.txt lists
// each file the cached runs read once with its bytes added up, and the viewer opens that list.
TEST_F(MeasureCheck, TwoPassesLogEveryRunAndListTheFilesTheCachedRunsRead) {
  { std::ofstream(folder / "measures.txt") << "an earlier entry\n"; }
  script = {
      {900, {JornalRecord(u"/opt/app/warm.bin", 50, 3)}},
      {1500, {JornalRecord(u"/opt/app/direct.bin", 70, 4)}},
      {500, {JornalRecord(u"/opt/app/a.dll", 1000, 1), JornalRecord(u"/opt/app/b.dat", 20, 2)}, 3000, 1000},
      {1300, {JornalRecord(u"/opt/app/direct.bin", 70, 4)}},
      {700, {JornalRecord(u"/opt/app/a.dll", 3000, 1, 9, 1), JornalRecord(u"/opt/app/c.txt", 5, 5)}, 3999, 0},
  };
  Check(u"2");

  const std::vector<std::string> expected = {
      "link", "path /opt/app/bin/reader", "off", "run Warming up. Direct access (off)",
      "off",  "run Pass 1 of 2. Direct access (off)", "on", "run Pass 1 of 2. Cache enabled (on)",
      "off",  "run Pass 2 of 2. Direct access (off)", "on", "run Pass 2 of 2. Cache enabled (on)",
      "on"};
  EXPECT_EQ(driver.events, expected);

  const std::string result =
      "Total direct access time: 2.80 sec\nTotal cached access time: 1.20 sec\nCache hits 87%\n\nRatio: 2.33";
  EXPECT_EQ(Measures(),
            "an earlier entry\n"
            "Friday, December 18, 2026 02:30:00\n/opt/app/bin/reader\n\n"
            "Pass 1 of 2. Direct access 1500 ms\nPass 1 of 2. Cache enabled 500 ms\n"
            "Pass 2 of 2. Direct access 1300 ms\nPass 2 of 2. Cache enabled 700 ms\n" +
                result + "\n\n\n");
  EXPECT_EQ(FilesRead(), "4000 /opt/app/a.dll\n20 /opt/app/b.dat\n5 /opt/app/c.txt\n");
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(zv::Utf16ToUtf8(messages.shown[0].text), result);
  EXPECT_EQ(messages.shown[0].caption, u"Zenvaro Speed Check");
  EXPECT_EQ(messages.shown[0].icon, zv::ui::MessageIcon::Information);
  EXPECT_EQ(system.usagelens, std::vector<std::u16string>{u"/stat" + zv::Utf8ToUtf16(folder / "filesread.txt")});
}

// "Abort" during any run ends the check after that pass without result, list or viewer, and caching is on
// again afterwards.
TEST_F(MeasureCheck, AnAbortAtAnyRunEndsThePassAndLeavesCachingOn) {
  const std::string header = "Friday, December 18, 2026 02:30:00\n/opt/app/bin/reader\n\n";
  const struct {
    size_t abortedRun;  // 0 the warm-up, then direct and cached runs in turn
    std::string lines;
  } cases[] = {
      {0, ""},
      {1, "Pass 1 of 2. Direct access 1001 ms\nPass 1 of 2. Cache enabled 0 ms\n"},
      {2, "Pass 1 of 2. Direct access 1001 ms\nPass 1 of 2. Cache enabled 1002 ms\n"},
      {3, "Pass 1 of 2. Direct access 1001 ms\nPass 1 of 2. Cache enabled 1002 ms\n"
          "Pass 2 of 2. Direct access 1003 ms\nPass 2 of 2. Cache enabled 0 ms\n"},
      {4, "Pass 1 of 2. Direct access 1001 ms\nPass 1 of 2. Cache enabled 1002 ms\n"
          "Pass 2 of 2. Direct access 1003 ms\nPass 2 of 2. Cache enabled 1004 ms\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.abortedRun);
    std::remove((folder / "measures.txt").c_str());
    driver.events.clear();
    script.clear();
    for (DWORD run = 0; run < 5; ++run) script.push_back({1000 + run, {JornalRecord(u"/opt/app/a.dll", 10)}});
    script[c.abortedRun].abort = true;
    Check(u"2");
    EXPECT_EQ(Runs(), c.abortedRun + 1);
    EXPECT_TRUE(driver.cachingOn);
    EXPECT_EQ(driver.events.back(), "on");
    EXPECT_EQ(Measures(), header + c.lines);
    EXPECT_FALSE(FilesReadWritten());
    EXPECT_TRUE(messages.shown.empty());
    EXPECT_TRUE(system.usagelens.empty());
  }
}

// The result's figures at their edges: no passes, no driver, cached runs that took no time.
TEST_F(MeasureCheck, TheResultShowsHalfTheHitsWithoutStatisticsAndNoRatioWithoutCachedTime) {
  const struct {
    const char* name;
    std::u16string passes;
    bool driverPresent;
    std::deque<ScriptedRun> runs;
    std::string result;
  } cases[] = {
      {"no passes", u"0", true, {{400}},
       "Total direct access time: 0.00 sec\nTotal cached access time: 0.00 sec\nCache hits 50%\n\nRatio: n/a"},
      {"passes that are no number", u"many", true, {{400}},
       "Total direct access time: 0.00 sec\nTotal cached access time: 0.00 sec\nCache hits 50%\n\nRatio: n/a"},
      {"no driver", u"1", false, {{400}, {1000}, {250, {}, 5000, 0}},
       "Total direct access time: 1.00 sec\nTotal cached access time: 0.25 sec\nCache hits 50%\n\nRatio: 4.00"},
      {"cached runs that failed to start", u"1", true, {{400}, {800}, {0, {}, 0, 999}},
       "Total direct access time: 0.80 sec\nTotal cached access time: 0.00 sec\nCache hits 0%\n\nRatio: n/a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    messages.shown.clear();
    driver.present = c.driverPresent;
    script = c.runs;
    Check(c.passes);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_EQ(zv::Utf16ToUtf8(messages.shown[0].text), c.result);
    EXPECT_TRUE(script.empty());
    EXPECT_TRUE(driver.cachingOn);
  }
}

// Ctrl held as the check starts skips the warm-up; held before a direct run skips that run, which then counts
// no time.
TEST_F(MeasureCheck, CtrlSkipsTheWarmUpAndDirectRunsButNeverACachedRun) {
  system.ctrl = {true, true, false};
  script = {{500}, {1300}, {700}};
  Check(u"2");
  const std::vector<std::string> expected = {
      "link", "path /opt/app/bin/reader", "off",
      "off",  "on", "run Pass 1 of 2. Cache enabled (on)",
      "off",  "run Pass 2 of 2. Direct access (off)", "on", "run Pass 2 of 2. Cache enabled (on)",
      "on"};
  EXPECT_EQ(driver.events, expected);
  EXPECT_NE(Measures().find("Pass 1 of 2. Direct access 0 ms\nPass 1 of 2. Cache enabled 500 ms\n"
                            "Pass 2 of 2. Direct access 1300 ms\n"),
            std::string::npos);
}

// A file that is not there: the message names it and nothing else happens.
TEST_F(MeasureCheck, AMissingApplicationIsNamedAndNothingRuns) {
  view.path = u"/nowhere/app";
  view.passes = u"2";
  dialog.RunSpeedCheck();
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, u"There is no such executable:\n/nowhere/app\n");
  EXPECT_EQ(messages.shown[0].icon, zv::ui::MessageIcon::Error);
  EXPECT_EQ(driver.events, std::vector<std::string>{"link"});
  EXPECT_FALSE(std::ifstream(folder / "measures.txt").good());
}

// More records than one journal reply holds: the collection asks again until a reply is nearly empty, and the
// drain before the runs throws away what the runs before read.
TEST_F(MeasureCheck, TheCollectionReadsTheJournalUntilItIsDrained) {
  ScriptedRun cached{300};
  for (int i = 0; i < 250; ++i)
    cached.reads.push_back(JornalRecord(u"/opt/app/f" + zv::Utf8ToUtf16(std::to_string(i)), 1, ULONG(i)));
  ScriptedRun direct{900};
  for (int i = 0; i < 150; ++i) direct.reads.push_back(JornalRecord(u"/opt/app/direct", 1, 77));
  script = {direct, direct, cached};
  Check(u"1");
  const std::string list = FilesRead();
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 250);
  EXPECT_EQ(list.find("direct"), std::string::npos);
  EXPECT_TRUE(driver.journal.empty());
}

// The driver leaves records for a later reply: a short reply does not end a collection, so no file of a cached
// run is lost and none of a direct run is taken for one.
TEST_F(MeasureCheck, RecordsTheDriverKeepsForALaterReplyAreStillCollected) {
  driver.heldBack = 1;
  ScriptedRun cached{300};
  for (int i = 0; i < 5; ++i)
    cached.reads.push_back(JornalRecord(u"/opt/app/f" + zv::Utf8ToUtf16(std::to_string(i)), 1, ULONG(i)));
  ScriptedRun direct{900};
  for (int i = 0; i < 3; ++i)
    direct.reads.push_back(JornalRecord(u"/opt/app/direct" + zv::Utf8ToUtf16(std::to_string(i)), 1, ULONG(77 + i)));
  script = {direct, direct, cached};
  Check(u"1");
  const std::string list = FilesRead();
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 5) << list;
  EXPECT_EQ(list.find("direct"), std::string::npos) << list;
  EXPECT_TRUE(driver.journal.empty());
}

TEST_F(MeasureCheck, TheDialogStartsWithTheStoredPathAndFivePassesAndBrowseStoresTheChoice) {
  dialog.InitMainDialog();
  EXPECT_TRUE(view.centred);
  EXPECT_EQ(view.path, zv::measure::kDefaultApplication);
  EXPECT_EQ(view.passes, u"5");
  EXPECT_EQ(std::make_pair(view.low, view.high), std::make_pair(1, 128));

  files.chosen = std::nullopt;
  dialog.BrowseApplication();
  EXPECT_EQ(files.opened, std::vector<std::u16string>{zv::measure::kDefaultApplication});
  EXPECT_EQ(system.lastPath, u"");

  files.chosen = u"/usr/bin/other";
  dialog.BrowseApplication();
  EXPECT_EQ(system.lastPath, u"/usr/bin/other");
  EXPECT_EQ(view.path, u"/usr/bin/other");

  zvtest::RecordingMainView again;
  CMainDlg second({again, driver, system, messages, files, nullptr, nullptr, ""});
  second.InitMainDialog();
  EXPECT_EQ(again.path, u"/usr/bin/other");

  second.Exit();
  EXPECT_EQ(again.exitCode, 2);
}

}  // namespace
