// The cache content viewer's list and commands over real cache files: the rows and their texts, sorting,
// caching stopped and on again around the commands that read cache data or write the file, rows whose entry
// is gone after a rebuild, marking, emptying, saving, comparing with another file and exclude rules.
#include "viewers/stashlens/stashlens_presenter.h"

#include "common/data_folder.h"
#include "testsupport/scoped_env.h"
#include "viewers/stashlens/content_check.h"
#include "viewers/stashlens/exclude_rule.h"
#include "viewers/stashlens/tests/stash_fixture.h"
#include "viewers/stashlens/tests/stashlens_fakes.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>

namespace zvtest {
namespace {

using zv::CStashlensView;

// The tests write a real cache file through the base fixture, open it in a PresenterRig, send
// commands to rig.view, and then look at the cells, the rig's log and the file read back from
// disk.
class StashlensPresenterTest : public StashFileTest {
 protected:
  // Three entries: two copies of source files and one of size 0; the tables written, the free list carved.
  zv::CacheFile ThreeEntries() {
    // Entry order is row order until a column is clicked: row 0 is tool.bin, row 1 small.dll, row
    // 2 the empty file. The tests select rows and index EntryTable by these numbers, so a new
    // entry belongs at the end.
    zv::CacheFile cf = NewFile();
    AddCopy(cf, "apps/tool.bin", Bytes(300'000, 1));
    AddCopy(cf, "apps/small.dll", Bytes(5'000, 2));
    AddCached(cf, WriteSource("empty.txt", ""), "", 0);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_TRUE(Write(cf));
    return cf;
  }

  std::string FileBytes() const { return ReadRaw(64 * 1024 * 1024); }

  static std::vector<std::string> CachingSteps(const Log& log) {
    std::vector<std::string> steps;
    // With position 0, rfind can match only at the start of the line, so messages and dialog lines
    // are dropped and the order of the caching steps is kept.
    for (const std::string& line : log)
      if (line.rfind("caching", 0) == 0) steps.push_back(line);
    return steps;
  }

  // m_tz is a member and so is constructed before SetUp runs: TZ already holds UTC when tzset
  // reads it.
  void SetUp() override {
    StashFileTest::SetUp();
    tzset();  // the C library reads TZ again only when asked
  }

  // Pins the zone so that the expected 22:13:20 also holds on a machine set to another one.
  ScopedEnv m_tz{"TZ", "UTC"};
};

TEST_F(StashlensPresenterTest, FillsOneRowPerEntryWithItsColumns) {
  zv::CacheFile cf = NewFile();
  AddCopy(cf, "apps/tool.bin", Bytes(300'000, 1));
  // The name has 3 + 270 = 273 characters, over the limit of 260. Start page 100 comes back as
  // 0x00000064, and the id needs 33 bits, so a column cut to 32 bits would show.
  AddEntry(cf, u"S:\\" + std::u16string(270, u'n'), 100, 5, 0x123456789ull);
  // Zero is also what marking writes; such a row shows dashes in place of a date.
  cf.EntryTable.back().LastWriteTime = 0;
  // The time counts steps of 100 ns, hence 1,700,000,000 seconds times 10,000,000; the first term
  // is the distance from 1601 to 1970.
  cf.EntryTable[0].LastWriteTime = 116'444'736'000'000'000ull + 1'700'000'000ull * 10'000'000;  // 2023-11-14 22:13:20
  ASSERT_TRUE(Write(cf));
  PresenterRig rig(kPath);
  rig.Create();
  ASSERT_EQ(rig.Rows(), 2u);
  auto first = [&](int column) { return rig.Cell(0, column); };
  EXPECT_EQ(first(zv::kColStatus), u" ");
  EXPECT_EQ(first(zv::kColName), u"S:\\apps\\tool.bin");
  EXPECT_EQ(first(zv::kColTime), u"11/14/23 22:13:20");
  EXPECT_EQ(first(zv::kColSize), u"300000");
  EXPECT_EQ(first(zv::kColPosition), u"0x00000010");
  auto second = [&](int column) { return rig.Cell(1, column); };
  EXPECT_EQ(second(zv::kColName), u"") << "a name over 260 characters is not shown";
  EXPECT_EQ(second(zv::kColTime), u"---");
  EXPECT_EQ(second(zv::kColId), u"0x0000000123456789");
  EXPECT_EQ(second(zv::kColPosition), u"0x00000064");
  EXPECT_EQ(Narrow(second(zv::kColHash)).size(), 10u);
  // Filling the list neither stops caching nor shows a message.
  EXPECT_TRUE(rig.log.empty());
}

// A missing file is reported as printed text, a file with a foreign header as an error message
// box. Both leave zero rows.
TEST_F(StashlensPresenterTest, AnUnreadableOrForeignFileLeavesTheListEmpty) {
  {
    PresenterRig rig(u"C:\\ZENVARO\\missing.001");
    rig.Create();
    EXPECT_EQ(rig.Rows(), 0u);
    EXPECT_EQ(rig.printed, "Failed to open:\nC:\\ZENVARO\\missing.001\n");
  }
  ThreeEntries();
  // Opening with in and out together does not truncate, so only the first four bytes of the header
  // change and the rest of the file stays valid.
  std::fstream(PosixPath(), std::ios::in | std::ios::out | std::ios::binary).write("\x18\x00\x01\x00", 4);
  PresenterRig rig(kPath);
  rig.Create();
  EXPECT_EQ(rig.Rows(), 0u);
  ASSERT_EQ(rig.window.messages.size(), 1u);
  EXPECT_EQ(rig.window.messages[0].text, zv::ui::ResourceString(136));
  EXPECT_EQ(rig.window.messages[0].caption, zv::ui::ResourceString(128));
  EXPECT_EQ(rig.window.messages[0].icon, zv::ui::MessageIcon::Error);
}

TEST_F(StashlensPresenterTest, AColumnClickSortsAndASecondClickReverses) {
  ThreeEntries();
  PresenterRig rig(kPath);
  rig.Create();
  // Reads the column anew from top to bottom, so each call shows the order after the latest click.
  auto column = [&](int c) {
    std::vector<std::string> texts;
    for (int row = 0; row < rig.List().RowCount(); ++row) texts.push_back(Narrow(rig.Cell(row, c)));
    return texts;
  };
  rig.view.OnColumnClick(zv::kColSize);
  // Compared as text, 300000 would come before 5000; this order holds only when sizes are compared
  // as numbers.
  EXPECT_EQ(column(zv::kColSize), (std::vector<std::string>{"0", "5000", "300000"}));
  rig.view.OnColumnClick(zv::kColSize);
  EXPECT_EQ(column(zv::kColSize), (std::vector<std::string>{"300000", "5000", "0"}));
  // Another column starts ascending again, although the size column was left descending.
  rig.view.OnColumnClick(zv::kColName);
  EXPECT_EQ(column(zv::kColName),
            (std::vector<std::string>{"S:\\apps\\small.dll", "S:\\apps\\tool.bin", "S:\\empty.txt"}));
}

// Every command that reads cache data or writes the file stops caching and turns it on again before it
// returns, whether it worked or failed; the others leave caching alone.
TEST_F(StashlensPresenterTest, CachingIsOnAgainAfterEveryCommandOnEveryPath) {
  const std::vector<std::string> around = {"caching off", "caching on"};
  const std::vector<std::string> none;
  struct Case {
    const char* what;
    unsigned command;
    bool fileThere;
    std::vector<std::string> caching;
  };
  // Marking is the odd one: with the file gone it ends before caching is stopped and logs neither
  // step, while verify, check, save and empty log both steps even then.
  const Case cases[] = {
      {"verify", zv::ID_VERIFY_CONTENT, true, around},
      {"verify, no file", zv::ID_VERIFY_CONTENT, false, around},
      {"check tables", zv::ID_CHECK_TABLES, true, around},
      {"check tables, no file", zv::ID_CHECK_TABLES, false, around},
      {"save", zv::ID_SAVE_CONTENT, true, around},
      {"save, no file", zv::ID_SAVE_CONTENT, false, around},
      {"mark", zv::ID_MARK_FOR_DELETION, true, around},
      {"mark, no file", zv::ID_MARK_FOR_DELETION, false, none},
      {"empty", zv::ID_EMPTY_CACHE_FILE, true, around},
      {"empty, no file", zv::ID_EMPTY_CACHE_FILE, false, around},
      {"compare with sources", zv::ID_COMPARE_WITH_SOURCES, true, none},
      {"compare with a cache file", zv::ID_COMPARE_WITH_CACHE_FILE, true, none},
      {"exclude", zv::ID_EXCLUDE_BY_MASK, true, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, since earlier commands mark entries, empty the file or find it
    // removed.
    ThreeEntries();
    PresenterRig rig(kPath);
    rig.Create();
    rig.Select({0, 1, 2});
    // Dialogs take these answers in order: the first is given a path, the second is cancelled.
    rig.window.answers = {std::u16string(u"S:\\saved.bin"), std::nullopt};
    // Removed only after the list was filled, so the command has three selected rows but no file
    // to work on.
    if (!c.fileThere) std::filesystem::remove(PosixPath());
    EXPECT_TRUE(rig.view.OnCommand(c.command));
    EXPECT_EQ(CachingSteps(rig.log), c.caching);
  }
}

TEST_F(StashlensPresenterTest, VerifyAndCompareMarkEachSelectedRow) {
  ThreeEntries();
  PresenterRig rig(kPath);
  rig.Create();
  std::string changed = Bytes(5'000, 2);
  // The source keeps its 5000 bytes and differs in a single bit, so a check of the size alone
  // would miss it.
  changed[10] ^= 1;
  WriteSource("apps/small.dll", changed);
  rig.Select({0, 1, 2});
  rig.view.OnCommand(zv::ID_VERIFY_CONTENT);
  EXPECT_EQ(rig.Cell(0, zv::kColStatus), zv::kVerifyOk);
  EXPECT_EQ(rig.Cell(1, zv::kColStatus), zv::kVerifyContent);
  // An entry of size 0 has no content to check and gets a status of its own, neither good nor bad.
  EXPECT_EQ(rig.Cell(2, zv::kColStatus), zv::kVerifyEmpty);
  rig.Select({0});
  rig.view.OnCommand(zv::ID_COMPARE_WITH_SOURCES);
  EXPECT_EQ(rig.Cell(0, zv::kColStatus), zv::kSourceOk);
  EXPECT_EQ(rig.Cell(1, zv::kColStatus), zv::kVerifyContent) << "an unselected row keeps its status";
}

// The file rebuilt with one entry after the list was filled with three: the rows beyond are never taken for
// entries of the new tables.
TEST_F(StashlensPresenterTest, ARowWhoseEntryIsGoneAfterARebuildIsLeftAlone) {
  ThreeEntries();
  PresenterRig rig(kPath);
  rig.Create();
  zv::CacheFile rebuilt = NewFile();
  AddCopy(rebuilt, "apps/tool.bin", Bytes(300'000, 1));
  ASSERT_TRUE(Write(rebuilt));
  // Rows 1 and 2 now point past the single entry in the file; the list itself still shows the
  // three old rows.
  rig.Select({1, 2});
  rig.view.OnCommand(zv::ID_VERIFY_CONTENT);
  EXPECT_EQ(rig.Cell(1, zv::kColStatus), zv::kNotExist);
  rig.view.OnCommand(zv::ID_COMPARE_WITH_SOURCES);
  EXPECT_EQ(rig.Cell(2, zv::kColStatus), zv::kNotExist);
  rig.view.OnCommand(zv::ID_SAVE_CONTENT);
  rig.view.OnCommand(zv::ID_MARK_FOR_DELETION);
  EXPECT_EQ(rig.Cell(1, zv::kColStatus), zv::kNotExist) << "not marked";
  // The log may hold caching steps and messages here, so only save dialogs are ruled out.
  for (const std::string& line : rig.log) EXPECT_EQ(line.find("save dialog"), std::string::npos);
  zv::CacheFile after;
  ASSERT_TRUE(Read(after));
  // Comparing whole tables shows that marking touched no entry, not even entry 0, which is still
  // there.
  ExpectSameTables(after, rebuilt);
}

TEST_F(StashlensPresenterTest, MarkingSetsTheTimeOfTheSelectedEntriesToZeroAfterAYes) {
  zv::CacheFile cf = ThreeEntries();
  // Becomes row 3, with a name of 273 characters and therefore an empty name cell.
  AddEntry(cf, u"S:\\" + std::u16string(270, u'n'), 3000, 5);
  ASSERT_TRUE(Write(cf));
  {
    PresenterRig rig(kPath);
    rig.Create();
    rig.Select({1});
    rig.window.answer = zv::ui::MessageAnswer::No;
    rig.view.OnCommand(zv::ID_MARK_FOR_DELETION);
    // The question is the only line: caching is not stopped before the user has agreed.
    EXPECT_EQ(rig.log, (Log{Msg(137)}));
    EXPECT_EQ(rig.window.messages[0].buttons, zv::ui::MessageButtons::YesNo);
    EXPECT_EQ(rig.window.messages[0].icon, zv::ui::MessageIcon::Question);
  }
  zv::CacheFile unchanged;
  ASSERT_TRUE(Read(unchanged));
  ExpectSameTables(unchanged, cf);

  // This rig keeps its default answer, which lets the marking go ahead.
  PresenterRig rig(kPath);
  rig.Create();
  rig.Select({1, 3});
  rig.view.OnCommand(zv::ID_MARK_FOR_DELETION);
  EXPECT_EQ(rig.Cell(1, zv::kColStatus), u"D");
  EXPECT_EQ(rig.Cell(3, zv::kColStatus), u" ") << "a row without its name is never marked";
  zv::CacheFile after;
  ASSERT_TRUE(Read(after));
  EXPECT_EQ(after.EntryTable[1].LastWriteTime, 0u);
  EXPECT_EQ(after.EntryTable[0].LastWriteTime, cf.EntryTable[0].LastWriteTime);
  // Row 3 was selected and confirmed together with row 1, yet its time in the file is untouched.
  EXPECT_NE(after.EntryTable[3].LastWriteTime, 0u);

  // A file gone by the time of the command: the failure is said, not swallowed.
  ASSERT_EQ(std::remove(PosixPath().c_str()), 0);
  rig.log.clear();
  rig.view.OnCommand(zv::ID_MARK_FOR_DELETION);
  // The question still comes first; the missing file is noticed after it and gives message 138,
  // without any caching step.
  EXPECT_EQ(rig.log, (Log{Msg(137), Msg(138)}));
}

// The viewer may run as root on a file its owner handed over: a name that the owner turns into a link while a
// command runs must not lead the write elsewhere; the tables go back into the file they came from.
TEST_F(StashlensPresenterTest, MarkingWritesIntoTheFileItReadWhenItsNameBecomesALinkMeanwhile) {
  zv::CacheFile cf = ThreeEntries();
  const std::string victim = m_dir + "/victim", moved = PosixPath() + ".moved";
  const std::string victimBytes = "root's own file\n" + std::string(70'000, 'v');
  { std::ofstream(victim, std::ios::binary) << victimBytes; }
  PresenterRig rig(kPath);
  rig.Create();
  rig.Select({1});
  // onStop runs when the command stops caching, so the swap falls in the middle of the command:
  // after the question and before the tables are written. A write that went by name would now land
  // in victim.
  rig.caching.onStop = [&] {
    ASSERT_EQ(std::rename(PosixPath().c_str(), moved.c_str()), 0);
    ASSERT_EQ(::symlink(victim.c_str(), PosixPath().c_str()), 0);
  };
  rig.view.OnCommand(zv::ID_MARK_FOR_DELETION);

  std::ifstream in(victim, std::ios::binary);
  // Compared as a bool, so a failure does not print 70,000 bytes.
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == victimBytes) << "the link's target was written";
  // remove deletes the link and not its target. The moved file then gets its name back, because
  // Read looks for it there.
  ASSERT_EQ(std::remove(PosixPath().c_str()), 0);
  ASSERT_EQ(std::rename(moved.c_str(), PosixPath().c_str()), 0);
  zv::CacheFile after;
  ASSERT_TRUE(Read(after));
  EXPECT_EQ(after.EntryTable[1].LastWriteTime, 0u);
  EXPECT_EQ(after.EntryTable[0].LastWriteTime, cf.EntryTable[0].LastWriteTime);
}

// An emptied file keeps its first 8192 pages for the directory and has the rest as free pages.
// When that cannot be done, message 138 is shown and the bytes stay as they were.
TEST_F(StashlensPresenterTest, EmptyingWritesOnlyWhatItReadAndOnlyIntoAFileThatHoldsIt) {
  constexpr std::uint64_t kPages = 9000;
  struct Case {
    const char* what;
    std::uint64_t pages;
    bool corruptTables;
    bool emptied;
  };
  // With exactly 8192 pages the directory would take the whole file and leave no free page, so
  // this size is refused; 9000 pages leave 808.
  const Case cases[] = {
      {"a file of more than 8192 pages", kPages, false, true},
      {"the header reads but its tables do not", kPages, true, false},
      {"a file of 8192 pages", 8192, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zv::CacheFile cf = NewFile(c.pages);
    AddCopy(cf, "apps/tool.bin", Bytes(3'000, 1));
    ASSERT_TRUE(Write(cf));
    PresenterRig rig(kPath);
    rig.Create();
    if (c.corruptTables) {
      const std::uint32_t entries = 0x00FFFFFF;  // more than the directory holds
      // The temporary stream closes at the end of this statement, so the count is on disk before
      // the bytes are taken for comparison. The list was filled earlier, from intact tables.
      std::fstream(PosixPath(), std::ios::in | std::ios::out | std::ios::binary)
          .seekp(offsetof(zv::CacheFileHeader, EntryCount))
          .write(reinterpret_cast<const char*>(&entries), sizeof entries);
    }
    const std::string before = FileBytes();
    rig.view.OnCommand(zv::ID_EMPTY_CACHE_FILE);
    if (!c.emptied) {
      EXPECT_TRUE(FileBytes() == before) << "the file was written";
      EXPECT_EQ(rig.log, (Log{"caching off", Msg(138), "caching on"}));
      continue;
    }
    // A successful emptying asks no question and shows no message.
    EXPECT_EQ(rig.log, (Log{"caching off", "caching on"}));
    zv::CacheFile after;
    ASSERT_TRUE(Read(after));
    EXPECT_TRUE(after.EntryTable.empty());
    // One run covers all that is left: it starts at page 8192 and has 9000 - 8192 = 808 pages.
    ASSERT_EQ(after.FreeList.size(), 1u);
    EXPECT_EQ(after.FreeList[0].StartPage, 8192u);
    EXPECT_EQ(after.FreeList[0].PageCount, kPages - 8192);
    EXPECT_EQ(after.Header.DirectorySize, 8192u * m_pageSize);
    EXPECT_EQ(rig.Rows(), 1u) << "the list is not refilled";
  }
}

TEST_F(StashlensPresenterTest, SavingAsksForEachEntryWithDataAndMarksTheSavedRows) {
  ThreeEntries();
  PresenterRig rig(kPath);
  rig.Create();
  rig.Select({0, 1, 2});
  // The empty file in row 2 gets no dialog, so two answers are enough: row 0 is saved and row 1
  // cancelled.
  rig.window.answers = {std::u16string(u"S:\\saved.bin"), std::nullopt};
  rig.view.OnCommand(zv::ID_SAVE_CONTENT);
  // The dialog is offered the file name without its folder, and a cancel does not keep caching
  // from being turned on again.
  EXPECT_EQ(rig.log, (Log{"caching off", "save dialog tool.bin", "save dialog small.dll", "caching on"}));
  EXPECT_EQ(rig.Cell(0, zv::kColStatus), u"S");
  EXPECT_EQ(rig.Cell(1, zv::kColStatus), u" ");
  std::ifstream in(SourcePath("saved.bin"), std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == Bytes(300'000, 1));
}

TEST_F(StashlensPresenterTest, ComparingWithAnotherCacheFileMarksTheEntriesItLacks) {
  zv::CacheFile other = NewFile();
  AddCopy(other, "apps/small.dll", Bytes(5'000, 2));
  ASSERT_TRUE(Write(other));
  // The fixture writes to one path, so this file is copied aside before ThreeEntries writes over
  // it.
  std::filesystem::copy_file(PosixPath(), m_dir + "/ZENVARO/other.001");
  ThreeEntries();
  PresenterRig rig(kPath);
  rig.Create();
  ASSERT_EQ(rig.Rows(), 3u);
  rig.view.OnCommand(zv::ID_COMPARE_WITH_CACHE_FILE);  // cancelled
  EXPECT_EQ(rig.Cell(0, zv::kColStatus), u" ");
  rig.window.answers = {std::u16string(u"C:\\ZENVARO\\other.001")};
  rig.view.OnCommand(zv::ID_COMPARE_WITH_CACHE_FILE);
  EXPECT_EQ(rig.Cell(0, zv::kColStatus), zv::kNotExist);
  // An entry the other file also holds gets an empty status, which differs from the single blank
  // of a row not yet compared.
  EXPECT_EQ(rig.Cell(1, zv::kColStatus), u"");
  EXPECT_EQ(rig.Cell(2, zv::kColStatus), zv::kNotExist);
}

// A dot counts only after the last backslash, so App.d gives no extension and readme becomes
// readme.*. A bare name gives a mask only when it has an extension, and it has no folder to give.
// A name with a line break gives no rule, since the list holds one rule per line.
TEST(ExcludeRule, TakesTheExtensionTheNameOrTheFolder) {
  struct Case {
    const char16_t* name;
    bool byMask;
    std::optional<std::u16string> rule;
  };
  const Case cases[] = {
      {u"C:\\Program Files\\App\\readme", true, u"readme.*"},
      {u"C:\\App\\x.dll", true, u"*.dll"},
      {u"C:\\App\\x.dll", false, u"C:\\App"},
      {u"C:\\App.d\\readme", true, u"readme.*"},
      {u"x.dll", true, u"*.dll"},
      {u"readme", true, std::nullopt},
      {u"x.dll", false, std::nullopt},
      // A crafted cache file's name that would append rules of its own to the exclude list.
      {u"S:\\a\n*\nb\\x.txt", false, std::nullopt},
      {u"S:\\a\\x\n*", true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(zv::ExcludeRule(c.name, c.byMask), c.rule) << Narrow(c.name) << c.byMask;
}

TEST_F(StashlensPresenterTest, ExcludingAppendsTheEditedRuleToTheExcludeList) {
  // The exclude list is a file in the data folder, so the folder must exist before a rule can be
  // appended.
  ASSERT_TRUE(zv::CreateDataFolder());
  ThreeEntries();
  PresenterRig rig(kPath);
  rig.Create();
  rig.view.OnCommand(zv::ID_EXCLUDE_BY_MASK);
  EXPECT_TRUE(rig.log.empty()) << "no row selected";
  rig.Select({1, 2});  // the first selected row in list order counts
  // The mask dialog is accepted and the folder dialog cancelled, which is why the file ends up
  // with one line although two rules were offered.
  rig.window.answers = {std::u16string(u"*.dll"), std::nullopt};
  rig.view.OnCommand(zv::ID_EXCLUDE_BY_MASK);
  rig.view.OnCommand(zv::ID_EXCLUDE_BY_PATH);
  EXPECT_EQ(rig.log, (Log{"exclude dialog *.dll", "exclude dialog S:\\apps"}));
  std::ifstream in(zv::DataFilePath("exclude.ini"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "*.dll\n");
}

TEST_F(StashlensPresenterTest, ADoubleClickOpensTheStatisticsViewerForTheRowsFile) {
  ThreeEntries();
  PresenterRig rig(kPath);
  rig.Create();
  // Index -1 is no row and must start nothing; the log below holds only the click on row 1.
  rig.view.OnDoubleClick(-1);
  rig.view.OnDoubleClick(1);
  EXPECT_EQ(rig.log, (Log{"statistics viewer /fileS:\\apps\\small.dll"}));
}

TEST_F(StashlensPresenterTest, CheckingTablesTellsWhetherRunsOverlap) {
  zv::CacheFile cf = ThreeEntries();
  {
    PresenterRig rig(kPath);
    rig.Create();
    rig.view.OnCommand(zv::ID_CHECK_TABLES);
    EXPECT_EQ(rig.log, (Log{"caching off", Msg(139), "caching on"}));
    EXPECT_EQ(rig.window.messages.at(0).icon, zv::ui::MessageIcon::Information);
  }
  // Both entries now start on the same page, so their runs overlap and the answer changes from
  // message 139 to 140.
  cf.EntryTable[1].StartPage = cf.EntryTable[0].StartPage;
  ASSERT_TRUE(Write(cf));
  PresenterRig rig(kPath);
  rig.Create();
  rig.view.OnCommand(zv::ID_CHECK_TABLES);
  EXPECT_EQ(rig.log, (Log{"caching off", Msg(140), "caching on"}));
  EXPECT_EQ(rig.window.messages.at(0).icon, zv::ui::MessageIcon::Error);
}

}  // namespace
}  // namespace zvtest
