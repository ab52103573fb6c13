/*
 * Checks what batches of journal records turn into: file, folder and summary rows with their
 * counters, limits and budgets. Each test passes records to addRecords() and then reads the tables
 * back through SQL. Ids, counts and the decay step depend on what was stored before, so the order
 * of the batches and of the openings matters. The budget test also moves the fake clock, which
 * starts a new counting period.
 */
#include "service/sqlite_buffer.h"
#include "service/stat_files.h"
#include "service/tests/fake_stat_services.h"
#include "service/tests/sqlite_test_support.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zvtest::JournalRecord;
using zvtest::StatDatabaseTest;
using Rows = std::vector<std::string>;

namespace {

// One call is one batch, stored as a whole, so how records are spread over calls is part of what a
// test checks.
void Add(zv::CStatDatabase& db, const std::vector<zv::DioJornalRecord>& records) {
  db.addRecords(records.data(), records.size());
}

// Turns a number into a path of its own: 0 gives C:\D\FAA and 27 gives C:\D\FBB. From 676 on the
// first letter runs past 'Z'; for 702 to 727 it is a backslash, which puts those files into the
// folder C:\D\F. The paths stay distinct.
std::u16string NewFile(int i) { return u"C:\\D\\F" + std::u16string(1, static_cast<char16_t>(u'A' + i / 26)) +
                                       std::u16string(1, static_cast<char16_t>(u'A' + i % 26)); }

}  // namespace

TEST_F(StatDatabaseTest, RecordsAreStoredUnderTheirFolderAndNameExactly) {
  // The folder ids follow from the order of the cases: the fourth finds folder 1 again, so the
  // fifth gets 3. A path is split at its last backslash or, without one, at the colon; with
  // neither it falls under "unknown".
  const struct {
    std::u16string fullName;
    const char* folder;
    int folderId;
    const char* name;
  } cases[] = {
      {u"C:\\DIR\\SUB\\FILE.TXT", "C:\\DIR\\SUB", 1, "FILE.TXT"},
      {u"C:FILE2.TXT", "C", 2, "FILE2.TXT"},
      {u"NOSEPARATOR", "unknown", 0, "NOSEPARATOR"},
      {u"C:\\DIR\\SUB\\it's \"q\"; drop table files;--", "C:\\DIR\\SUB", 1, "it's \"q\"; drop table files;--"},
      {u"C:\\\u00DCber\\\u65E5\u672C.TXT", "C:\\\xC3\x9C" "ber", 3, "\xE6\x97\xA5\xE6\x9C\xAC.TXT"},
  };
  auto db = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Add(*db, {JournalRecord(c.fullName, 3, 100, 2, 150)});
    CppSQLite3Buffer sql;
    // %Q quotes the name and doubles the quotes inside it, so the odd names can be searched for as
    // they are.
    EXPECT_EQ(Select(*db, sql.format("select folders.iid, folders.path, numreads, readbytes, apid from files, folders, "
                                      "summary where files.name = %Q and folders.iid = files.pid and summary.fid = "
                                      "files.iid;",
                                      c.name)),
              Rows{std::to_string(c.folderId) + "|" + c.folder + "|2|150|3"});
  }
  EXPECT_EQ(Select(*db, "select count(*) from files;"), Rows{"5"});
  EXPECT_EQ(lock.depth, 0);
}

TEST_F(StatDatabaseTest, ReadBytesAreCutToSizeTimesReads) {
  // In the fourth case size times reads is 8589934592, whose low 32 bits are 0; a 32-bit product
  // would cut the bytes to 0.
  const struct {
    ULONG size, readCount, readBytes;
    const char* stored;
  } cases[] = {
      {100, 3, 1000, "300"},
      {100, 3, 200, "200"},
      {100, 0, 1000, "1000"},               // no reads: nothing to cut by
      {0x80000000u, 4, 0xF0000000u, "4026531840"},  // the product needs 64 bits
      {0, 5, 70, "0"},
  };
  auto db = Open();
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    Add(*db, {JournalRecord(NewFile(i++), 3, c.size, c.readCount, c.readBytes)});
    // Each case uses a new file, so the newest summary row is its own.
    EXPECT_EQ(Select(*db, "select readbytes from summary order by iid desc limit 1;"), Rows{c.stored});
  }
  // The fourth case has index 3 and so the name FAD; its size must not come back negative.
  EXPECT_EQ(Select(*db, "select filesize from files where name = 'FAD';"), Rows{"2147483648"});
}

TEST_F(StatDatabaseTest, CountersDecayOncePerIterationAndAddUp) {
  auto db = Open();
  Add(*db, {JournalRecord(u"C:\\D\\A", 3, 1000, 10, 1000)});
  Add(*db, {JournalRecord(u"C:\\D\\A", 3, 1000, 10, 1000)});
  EXPECT_EQ(Select(*db, "select numreads, readbytes, iteration from summary;"), Rows{"20|2000|2"});
  db.reset();
  db = Open();
  // The row was last counted in iteration 2 and is next touched in iteration 4, yet it decays
  // once, not once for each iteration missed.
  db = Open();  // two iterations later: still one decay
  // This leaves the row's iteration at 2, so the decay is still due: 200000000 becomes 190000000
  // and 40000000000 becomes 38000000000, then the record adds 1 to each.
  db->execDML("update summary set numreads = 200000000, readbytes = 40000000000;");
  Add(*db, {JournalRecord(u"C:\\D\\A", 3, 1000, 1, 1)});
  EXPECT_EQ(Select(*db, "select numreads, readbytes, iteration from summary;"), Rows{"190000001|38000000001|4"});
}

// The rows held move while a batch adds rows; a row changed before and after that is stored once, as last changed.
TEST_F(StatDatabaseTest, ARowChangedTwiceInABatchKeepsItsLastValuesWhileNewRowsComeBetween) {
  auto db = Open();
  Add(*db, {JournalRecord(u"C:\\D\\A", 3, 1000, 10, 100)});
  std::vector<zv::DioJornalRecord> batch{JournalRecord(u"C:\\D\\A", 3, 1000, 10, 100)};
  // The new files are shared between two applications, 40 each, which stays within the 50 new rows
  // an ordinary application may add in a period.
  for (int i = 0; i < 80; ++i) batch.push_back(JournalRecord(NewFile(i), 4 + i % 2, 10, 1, 10));
  batch.push_back(JournalRecord(u"C:\\D\\A", 3, 2000, 10, 100));
  Add(*db, batch);
  // The file's row must show the size of the last record, one write for the one change of size,
  // and all three records summed: 30 reads and 300 bytes.
  EXPECT_EQ(Select(*db, "select filesize, numwrites, numreads, readbytes from files, summary where files.name = 'A' "
                        "and summary.fid = files.iid;"),
            Rows{"2000|1|30|300"});
  EXPECT_EQ(Select(*db, "select count(*) from files;"), Rows{"81"});
}

TEST_F(StatDatabaseTest, AChangedFileIsUpdatedAndGetsNoNewReader) {
  auto db = Open();
  Add(*db, {JournalRecord(u"C:\\D\\A", 3, 1000, 1, 100)});
  auto changed = JournalRecord(u"C:\\D\\A", 3, 2000, 1, 100);
  changed.FileId = 88;
  // Copied after FileId was set, so the second record differs from the first in its reader and
  // write time alone. The new size counts as one write and the new time as another, which gives
  // numwrites 2.
  auto otherReader = changed;
  otherReader.ProcessId = 4;
  otherReader.LastWriteTime = 2000;
  Add(*db, {changed, otherReader});
  EXPECT_EQ(Select(*db, "select numwrites, filesize, filedate, fileid from files;"), Rows{"2|2000|2000|88"});
  // The old reader counts on; the new one gets no row.
  EXPECT_EQ(Select(*db, "select apid, numreads, readbytes from summary;"), Rows{"3|2|200"});

  // A new file id alone is not a change of content: numwrites stays at 2, and this time
  // application 4 does get its row.
  auto moved = otherReader;
  moved.FileId = 99;
  moved.FirstReadOrder = 0;
  Add(*db, {moved});
  EXPECT_EQ(Select(*db, "select numwrites, fileid, loadorder from files;"), Rows{"2|99|200000"});
  EXPECT_EQ(Select(*db, "select apid from summary order by iid;"), (Rows{"3", "4"}));
}

// A record without a read order (0) makes the file's order "none" again.
TEST_F(StatDatabaseTest, LoadOrderKeepsTheSmallestSeen) {
  auto db = Open();
  // After the 0 has reset the order to 200000, the 30 is stored although 20 was seen before; the
  // reset forgets the earlier minimum.
  const struct { ULONG order; const char* stored; } steps[] = {{50, "50"}, {70, "50"}, {20, "20"}, {0, "200000"}, {30, "30"}};
  for (const auto& s : steps) {
    auto r = JournalRecord(u"C:\\D\\A", 3, 10, 1, 10);
    r.FirstReadOrder = s.order;
    Add(*db, {r});
    EXPECT_EQ(Select(*db, "select loadorder from files;"), Rows{s.stored}) << s.order;
  }
}

TEST_F(StatDatabaseTest, NewRowBudgetsPerApplicationAndPeriod) {
  // An ordinary application may add 50 rows in a period, a new one 100 in its first, and one with
  // more than 500 summary rows 10. In the fifth case 480 rows allow 50 at first; the resulting 530
  // then allow only 10.
  const struct {
    const char* name;
    const char* setup;     // SQL run before the first period
    bool created;          // the application is made through GetApplicationId
    int firstBatch;        // new-file records in the first period
    int firstStored;       // files stored from it
    int secondStored;      // of 60 new-file records one period later
    const char* between = "";  // SQL run by another program before the second period
  } cases[] = {
      {"plain", "insert into applications values (7,0,'P.EXE',10);", false, 60, 50, 50},
      {"new application", "", true, 120, 100, 50},
      {"over 200 tries is heavy", "insert into applications values (7,0,'P.EXE',10);", false, 160, 50, 0},
      {"many summary rows", "insert into applications values (7,0,'P.EXE',10);"
                            "with recursive n(x) as (select 1 union all select x + 1 from n where x < 501) "
                            "insert into summary (apid, fid) select 7, x + 100000 from n;",
       false, 60, 10, 10},
      // 480 rows, and 50 the first period adds.
      {"past 500 summary rows by its own reads", "insert into applications values (7,0,'P.EXE',10);"
                            "with recursive n(x) as (select 1 union all select x + 1 from n where x < 480) "
                            "insert into summary (apid, fid) select 7, x + 100000 from n;",
       false, 60, 50, 10},
      {"under 500 summary rows again", "insert into applications values (7,0,'P.EXE',10);"
                            "with recursive n(x) as (select 1 union all select x + 1 from n where x < 501) "
                            "insert into summary (apid, fid) select 7, x + 100000 from n;",
       false, 60, 10, 50, "delete from summary where fid > 100000;"},
      // Rows the ingest cannot look up still count.
      {"many summary rows of odd files", "insert into applications values (7,0,'P.EXE',10);"
                            "with recursive n(x) as (select 1 union all select x + 1 from n where x < 501) "
                            "insert into summary (apid, fid) select 7, 'F' || x from n;",
       false, 60, 10, 10},
      {"weight above 500", "insert into applications values (7,0,'P.EXE',600);", false, 600, 550, 60},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zv::DeleteDatabaseFile(DbPath());
    auto db = Open();
    clock.now += 100000;  // the counters are fresh at the first batch
    if (*c.setup) db->execDML(c.setup);
    const int app = c.created ? db->GetApplicationId("C:\\APPS\\NEW.EXE", true) : 7;
    std::vector<zv::DioJornalRecord> batch;
    for (int i = 0; i < c.firstBatch; ++i) batch.push_back(JournalRecord(NewFile(i), app, 10, 1, 10));
    Add(*db, batch);
    CppSQLite3Buffer count;
    // The rows made by the setup have no numreads, so this condition counts just those the ingest
    // added and that were read once.
    count.format("select count(*) from summary where apid = %d and numreads = 1;", app);
    EXPECT_EQ(db->queryInt(count), c.firstStored);

    // Records for rows that exist still count when the budget is spent.
    Add(*db, {JournalRecord(NewFile(0), app, 10, 1, 10)});
    // The first file stored has fid 1. Its second read is counted without needing a new row.
    EXPECT_EQ(Select(*db, "select numreads from summary where fid = 1;"), Rows{"2"});

    if (*c.between) {
      // The change comes from a second connection, so the ingest has to notice that its own count
      // of the application's rows is out of date.
      CppSQLite3DB other;
      other.open(DbPath().c_str(), false);
      other.execDML(c.between);
    }
    // Moves past the end of the period, so the budget starts afresh.
    clock.now += 60001;
    batch.clear();
    // Numbers from 700 on do not meet those of the first batch, which stay below 600, so each
    // record asks for a new row.
    for (int i = 0; i < 60; ++i) batch.push_back(JournalRecord(NewFile(700 + i), app, 10, 1, 10));
    Add(*db, batch);
    // File 0 now has two reads and has left the count, hence the minus 1. In the plain case 49
    // rows remain and 50 come in: 99 - 49 = 50.
    EXPECT_EQ(db->queryInt(count) - (c.firstStored - 1), c.secondStored);
  }
}

TEST_F(StatDatabaseTest, ABatchIsStoredWholeOrNotAtAll) {
  auto db = Open();
  // Makes the second record fail inside SQLite after the first one has been handled, along with
  // the folder they share.
  db->execDML("create trigger refuse before insert on files when new.name = 'BAD' "
              "begin select raise(abort, 'refused'); end;");
  const std::vector<zv::DioJornalRecord> batch = {JournalRecord(u"C:\\D\\GOOD", 3, 10, 1, 10),
                                                  JournalRecord(u"C:\\D\\BAD", 3, 10, 1, 10)};
  EXPECT_EQ(ThrownCode([&] { Add(*db, batch); }), SQLITE_CONSTRAINT);
  EXPECT_EQ(lock.depth, 0);
  EXPECT_EQ(Select(*db, "select count(*) from files;"), Rows{"0"});
  // The folder C:\D is gone as well; the one row left is "unknown".
  EXPECT_EQ(Select(*db, "select count(*) from folders;"), Rows{"1"});

  const int taken = lock.taken;
  // An empty batch with a null pointer is accepted and still takes the lock once.
  db->addRecords(nullptr, 0);
  EXPECT_EQ(lock.taken, taken + 1);
}

TEST_F(StatDatabaseTest, ANameTooLongForItsUtf8FormIsSkipped) {
  auto db = Open();
  const std::u16string longName = u"C:\\" + std::u16string(250, u'\u65E5');  // 753 bytes in UTF-8
  // The long name is dropped without an error, and the record after it in the same batch is
  // stored.
  Add(*db, {JournalRecord(longName, 3, 10, 1, 10), JournalRecord(u"C:\\D\\OK", 3, 10, 1, 10)});
  EXPECT_EQ(Select(*db, "select name from files;"), Rows{"OK"});
}
