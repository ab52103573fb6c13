/*
 * Checks wildcard matching and the ranked file list that getBestRecords builds from the statistics
 * tables. The fixture's tests insert folders, files, applications and read summaries by plain SQL,
 * put exclusion, priority or size settings into the fakes, call getBestRecords, and then compare
 * the list or the tables it changed. The call is not a pure query: it moves the iteration number
 * on, drops aged summary rows and rewrites application weights, so the number and order of calls
 * matter within a test.
 */
#include "service/sqlite_buffer.h"
#include "service/sqlite_transaction.h"
#include "service/tests/fake_stat_services.h"
#include "service/wildcard_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zvtest::StatDatabaseTest;

namespace {

class ScoringTest : public StatDatabaseTest {
 protected:
  void SetUp() override {
    db = Open();
    // The paths are picked for prefix tests: C:\TEMP also begins C:\TEMPLATES, and A_B would match
    // AXB if the underscore acted as a LIKE wildcard. Application 3 has weight 10, the first
    // factor in the scores worked out below.
    db->execDML(
        "insert into folders(iid, path) values (1, 'C:\\TEMP'), (2, 'C:\\TEMPLATES'), (3, 'C:\\APP'), "
        "(4, 'C:\\A_B'), (5, 'D:\\AXB');"
        "insert into applications(iid, pid, name, weight) values (3, 3, 'APP.EXE', 10);");
  }

  // A file with one summary row of application 3.
  void AddFile(int id, int folder, const char* name, long long size, int reads, long long bytes,
               int iteration = 1) {
    CppSQLite3Buffer sql;
    // The file id is 500 + id, so a test can tell it from the row id: row 11 has file id 511. The
    // NULL pathhash is what makes the record's NameHash come out as 1.
    db->execDML(sql.format("insert into files(iid, pid, name, filesize, filedate, fileid, pathhash, numwrites, "
                           "loadorder) values (%d, %d, %Q, %lld, 1000, %d, NULL, 0, 7);",
                           id, folder, name, size, 500 + id));
    db->execDML(sql.format("insert into summary(apid, fid, numreads, readbytes, iteration) values (3, %d, %d, %lld, "
                           "%d);",
                           id, reads, bytes, iteration));
  }

  // Runs the real scoring, so each use also ages the statistics by one iteration.
  std::vector<std::string> BestNames() {
    std::vector<zv::BestRecord> list;
    db->getBestRecords(list);
    std::vector<std::string> names;
    for (const auto& r : list) names.push_back(r.Name);
    return names;
  }

  std::unique_ptr<zv::CStatDatabase> db;
};

}  // namespace

TEST(WildcardMatch, Cases) {
  // Matching is case-sensitive, a star may stand for nothing, and a question mark needs exactly
  // one character. The text must be used up to its end: A*B*C fails on AXXBYYBZ because no C
  // closes it.
  const struct { std::u16string pattern, text; bool match; } cases[] = {
      {u"*.TMP", u"A.TMP", true},     {u"*.TMP", u"A.tmp", false},   {u"*.TMP", u".TMP", true},
      {u"A?C", u"ABC", true},         {u"A?C", u"AC", false},        {u"*", u"", true},
      {u"", u"", true},               {u"", u"A", false},            {u"A*B*C", u"AXXBYYBZC", true},
      {u"A*B*C", u"AXXBYYBZ", false}, {u"**X", u"ABX", true},        {u"C:\\TEMP\\*", u"FILE.TXT", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zv::WildcardMatch(c.pattern, c.text), c.match)
        << std::string(c.pattern.begin(), c.pattern.end()) << " ~ " << std::string(c.text.begin(), c.text.end());
}

TEST_F(ScoringTest, BestScoreFirstWithTheFileRowsFields) {
  AddFile(10, 3, "SMALL.DLL", 100, 2, 100);    // 10 * (100 + 20) * 10 / 100 = 120
  AddFile(11, 3, "BIG.DLL", 1000, 1, 100000);  // 10 * (100000 + 10) * 10 / 1000 = 10001
  AddFile(12, 5, "OTHER.DLL", 1000, 1, 10);    // 10 * 20 * 10 / 1000 = 2
  std::vector<zv::BestRecord> list;
  db->getBestRecords(list);
  // Stops the test here on a wrong count, since the lines below index the list.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Name, "BIG.DLL");
  EXPECT_EQ(list[0].Score, 10001u);
  EXPECT_EQ(list[0].StatId, 11u);
  EXPECT_EQ(list[0].FileId, 511u);
  EXPECT_EQ(list[0].FileSize, 1000u);
  EXPECT_EQ(list[0].LastWriteTime, 1000u);
  EXPECT_EQ(list[0].NameHash, 1u);  // none stored
  EXPECT_EQ(list[0].LoadOrder, 7u);
  EXPECT_EQ(list[0].FolderId, 3u);
  EXPECT_EQ(list[0].Drive, 'C');
  EXPECT_EQ(list[1].Name, "SMALL.DLL");
  EXPECT_EQ(list[2].Drive, 'D');
  // The call must leave the lock released once it returns.
  EXPECT_EQ(lock.depth, 0);
}

TEST_F(ScoringTest, Exclusions) {
  AddFile(10, 1, "IN_TEMP.DAT", 100, 1, 100);
  AddFile(11, 2, "IN_TEMPLATES.DAT", 100, 1, 100);
  AddFile(12, 3, "APP.TMP", 100, 1, 100);
  AddFile(13, 3, "app.tmp", 100, 1, 100);
  AddFile(14, 4, "UNDERSCORE.DAT", 100, 1, 100);
  AddFile(15, 5, "AXB.DAT", 100, 1, 100);
  const struct { std::vector<std::u16string> lines; std::vector<std::string> kept; } cases[] = {
      {{}, {"APP.TMP", "AXB.DAT", "IN_TEMP.DAT", "IN_TEMPLATES.DAT", "UNDERSCORE.DAT", "app.tmp"}},
      // A folder entry is a prefix in any letter case, and as a mask it matches no name.
      {{u"c:\\temp\\*"}, {"APP.TMP", "AXB.DAT", "UNDERSCORE.DAT", "app.tmp"}},
      {{u"C:\\TEMPLATES\\"}, {"APP.TMP", "AXB.DAT", "IN_TEMP.DAT", "UNDERSCORE.DAT", "app.tmp"}},
      // A mask applies to names in every folder, case-sensitively after the entry is upper-cased.
      {{u"*.tmp"}, {"AXB.DAT", "IN_TEMP.DAT", "IN_TEMPLATES.DAT", "UNDERSCORE.DAT", "app.tmp"}},
      // LIKE's own wildcards in an entry are literal: C:\A_B does not reach D:\AXB or C:\APP.
      {{u"C:\\A_B\\*"}, {"APP.TMP", "AXB.DAT", "IN_TEMP.DAT", "IN_TEMPLATES.DAT", "app.tmp"}},
      {{u"%"}, {"APP.TMP", "AXB.DAT", "IN_TEMP.DAT", "IN_TEMPLATES.DAT", "UNDERSCORE.DAT", "app.tmp"}},
  };
  for (const auto& c : cases) {
    // The same database serves all cases, so the entries must be read anew on each call and must
    // not delete rows: IN_TEMP.DAT is left out in the second case and back in the third.
    folder.files["exclude.ini"] = c.lines;
    auto names = BestNames();
    // All six files score 10 * (100 + 10) * 10 / 100 = 110, so their order in the list says
    // nothing. Sorting by bytes puts app.tmp after the upper-case names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.kept) << (c.lines.empty() ? "no entries" : std::string(c.lines[0].begin(), c.lines[0].end()));
  }
}

TEST_F(ScoringTest, PrioritiesAndHeavyApplications) {
  db->execDML("insert into applications(iid, pid, name, weight) values (4, 3, 'HEAVY.EXE', 10), "
              "(5, 3, 'SYSTEMLIKE.EXE', 100);");
  {
    // One transaction spares SQLite a commit for each of the 2100 inserts. The block ends it
    // before scoring begins.
    CTransaction transaction(*db);
    CppSQLite3Buffer sql;
    for (int i = 0; i < 1500; ++i)
      db->execDML(sql.format("insert into summary(apid, fid, numreads, readbytes, iteration) values (4, %d, 1, 1, 1);",
                             1000 + i));
    for (int i = 0; i < 600; ++i)
      db->execDML(sql.format("insert into summary(apid, fid, numreads, readbytes, iteration) values (5, %d, 1, 1, 1);",
                             3000 + i));
  }
  // An entry is a number, a space and a path. NEW.EXE and NEG.EXE are not among the rows inserted
  // above, so their weights come from these entries.
  folder.files["application.ini"] = {u"1000 C:\\APP\\APP.EXE", u"many C:\\APP\\NEW.EXE", u"7", u"-3 C:\\APP\\NEG.EXE"};
  std::vector<zv::BestRecord> list;
  db->getBestRecords(list);
  auto weight = [&](const char* name) {
    CppSQLite3Buffer sql;
    return db->queryInt(sql.format("select weight from applications where name = %Q;", name));
  };
  EXPECT_EQ(weight("APP.EXE"), 1000);
  // Integer division: 5000 / 1501 is 3, so the weight becomes 4. The 601 below gives 8 + 1 = 9.
  EXPECT_EQ(weight("HEAVY.EXE"), 5000 / 1501 + 1);
  EXPECT_EQ(weight("SYSTEMLIKE.EXE"), 5000 / 601 + 1);  // set to 10 first, so it counts as heavy too
  EXPECT_EQ(weight("NEW.EXE"), 10);         // no leading number
  EXPECT_EQ(weight("NEG.EXE"), -3);
  EXPECT_EQ(weight("unknown"), 1);
  EXPECT_EQ(weight("system"), 10);
}

TEST_F(ScoringTest, SizeLimitAndWhereTheListStops) {
  // The limit is inclusive: 150 bytes stay, 151 are left out however high the score would be.
  folder.settings["maxfilesize"] = "150";
  AddFile(10, 3, "FITS.DLL", 150, 1, 100);
  AddFile(11, 3, "TOO_BIG.DLL", 151, 1, 100000);
  AddFile(12, 3, "EMPTY.DLL", 0, 5, 100);  // divides by zero: no score, sorts last
  // 10 * (1073741814 + 10) * 10 / 25 = 2^32 exactly: low 32 bits 0, yet the best file of all.
  AddFile(13, 3, "HUGE_SCORE.DLL", 25, 1, 1073741814);
  AddFile(14, 3, "ZERO.DLL", 1000000, 0, 0);
  std::vector<zv::BestRecord> list;
  db->getBestRecords(list);
  // The list ends where the full score is zero or missing, which drops ZERO.DLL and EMPTY.DLL.
  // Testing the truncated 32-bit Score instead would lose HUGE_SCORE.DLL.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].Name, "HUGE_SCORE.DLL");
  EXPECT_EQ(list[0].Score, 0u);
  EXPECT_EQ(list[1].Name, "FITS.DLL");
}

TEST_F(ScoringTest, EveryCallAgesTheStatistics) {
  const int start = db->iteration();
  // A summary row lives while it is at most 300 iterations behind the number the call leaves. The
  // first call ends at start + 1, where OLD.DLL is exactly 300 behind and stays; the second makes
  // it 301, and RECENT.DLL is then at 300.
  AddFile(10, 3, "OLD.DLL", 100, 1, 100, start + 1 - 300);
  AddFile(11, 3, "RECENT.DLL", 100, 1, 100, start + 2 - 300);
  EXPECT_EQ(BestNames(), (std::vector<std::string>{"OLD.DLL", "RECENT.DLL"}));
  EXPECT_EQ(db->iteration(), start + 1);
  EXPECT_EQ(BestNames(), std::vector<std::string>{"RECENT.DLL"});
  // The new number is stored in the table as well, not only held in the object.
  EXPECT_EQ(db->queryInt("select ver from iteration;"), start + 2);
  // The aged row is deleted, not merely passed over in the list.
  EXPECT_EQ(db->queryInt("select count(*) from summary;"), 1);
}
