// The rows a journal ingest leaves in the statistics file, value by value and with their storage types: files
// written by earlier versions of the service are read and extended by this one, and the viewer reads them too.
#include "service/sqlite_buffer.h"
#include "service/tests/fake_stat_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zvtest::JournalRecord;
using zvtest::StatDatabaseTest;

namespace {

// The fixture adds Dump() alone; opening the database and running queries come from the base
// class.
class StatIngestRows : public StatDatabaseTest {
 protected:
  // Every row of every table, each value as an SQL literal (quote() tells an integer from a text and NULL).
  static std::string Dump(CppSQLite3DB& db);
};

// Runs a fixed list of queries and joins their rows into one text, so that a test can compare the
// whole file with one literal. Each query starts with a tag naming its table and sorts by rowid or
// iid, which keeps the text the same from run to run and makes a wrong id show up as a difference.
std::string StatIngestRows::Dump(CppSQLite3DB& db) {
  // The tables' own SQL text is dumped first, in order of creation, so a change in the wording of
  // the schema or in the order of its statements fails the comparison too.
  static const char* const kQueries[] = {
      "select 'master', type, name, tbl_name, quote(sql) from sqlite_master order by rowid;",
      "select 'version', quote(ver) from version order by rowid;",
      "select 'iteration', quote(ver) from iteration order by rowid;",
      "select 'folders', quote(iid), quote(path) from folders order by iid;",
      "select 'files', quote(iid), quote(pid), quote(name), quote(filesize), quote(filedate), quote(fileid), "
      "quote(pathhash), quote(numwrites), quote(loadorder) from files order by iid;",
      "select 'applications', quote(iid), quote(pid), quote(name), quote(weight) from applications order by iid;",
      "select 'summary', quote(iid), quote(apid), quote(fid), quote(numreads), quote(readbytes), quote(iteration) "
      "from summary order by iid;",
  };
  std::string dump;
  // Each row ends in a newline, the last one included, so the expected text must also end in one.
  for (const char* sql : kQueries)
    for (const std::string& row : Select(db, sql)) dump += row + "\n";
  return dump;
}

// Builds a record whose numbers have their top bit set, to show which columns keep them unsigned.
// The size 0x80000000 is stored as 2147483648, while the hash 0x80000001 becomes -2147483647 and
// the order 0x80000005 becomes -2147483643. The 64-bit file id of all ones becomes -1.
zv::DioJornalRecord Edge(const std::u16string& name, ULONG application) {
  auto r = JournalRecord(name, application, 0x80000000u, 4, 0xF0000000u);
  r.LastWriteTime = 0x8000000000000001ull;
  r.FileId = ~0ull;
  r.NameHash = 0x80000001u;
  r.FirstReadOrder = 0x80000005u;
  return r;
}

// Hands the whole list over in one call, so the records form one batch; several calls would make
// several batches.
void Add(zv::CStatDatabase& db, const std::vector<zv::DioJornalRecord>& records) {
  db.addRecords(records.data(), records.size());
}

}  // namespace

// Three batches over two openings of the same file build up the rows. The ids in the expected text
// follow from the order of the calls and of the records, so moving or adding one shifts the ids
// after it.
TEST_F(StatIngestRows, AnIngestLeavesExactlyTheRowsOfTheStoredFormat) {
  auto db = Open();
  // The ids 0 to 2 belong to the rows a new database starts with, so these two get 3 and 4. They
  // also create folder 1, which is why C:\DIR becomes folder 2.
  const int tool = db->GetApplicationId("C:\\TOOLS\\tool.exe", true);
  const int other = db->GetApplicationId("C:\\TOOLS\\other.exe", true);

  // A read order of 0 means that none is known; it is stored as 200000.
  auto noOrder = JournalRecord(u"C:\\DIR\\C.DLL", tool, 10, 1, 10);
  noOrder.FirstReadOrder = 0;
  Add(*db, {
               JournalRecord(u"C:\\DIR\\A.DLL", tool, 100, 2, 150),
               Edge(u"C:\\DIR\\B.DLL", tool),
               JournalRecord(u"C:\\DIR\\A.DLL", other, 100, 1, 100),  // a second reader of a known file
               JournalRecord(u"NOSEPARATOR", tool, 10, 1, 10),
               JournalRecord(u"D:X.TXT", other, 10, 1, 10),
               JournalRecord(u"C:\\DIR\\it's \"q\" %s %d;--", tool, 10, 1, 10),
               JournalRecord(u"C:\\\u00DCber\\\u65E5\u672C.TXT", tool, 10, 1, 10),
               noOrder,
               JournalRecord(u"C:\\DIR\\D.DLL", tool, 100, 3, 1000),  // cut to 300
               JournalRecord(u"C:\\DIR\\E.DLL", tool, 100, 0, 55),
           });

  // Each change of size counts as a write: 100 to 200 and 200 to 300 leave A.DLL with numwrites 2.
  // The reader that already has a row counts on, to 2 reads and 200 bytes, while application 7
  // gets no summary row.
  auto resized = JournalRecord(u"C:\\DIR\\A.DLL", other, 200, 1, 100);
  auto resizedAgain = JournalRecord(u"C:\\DIR\\A.DLL", 7, 300, 1, 100);  // changed: no new reader
  // Only the file id differs here, and that does not count as a write: B.DLL keeps numwrites 0.
  // The last batch brings the id back to -1.
  auto moved = Edge(u"C:\\DIR\\B.DLL", tool);
  moved.FileId = 5;
  // 3 is below the stored order 10 and replaces it.
  auto earlier = JournalRecord(u"C:\\DIR\\D.DLL", tool, 100, 1, 1);
  earlier.FirstReadOrder = 3;
  Add(*db, {JournalRecord(u"C:\\DIR\\A.DLL", tool, 100, 1, 20), resized, resizedAgain, moved, earlier});

  db.reset();
  db = Open();  // the next iteration: earlier counts decay once
  // Decay takes a twentieth, rounded down, before the new counts are added, and reaches a summary
  // row when a record touches it. A.DLL had 3 reads and 170 bytes: 2 + 1 gives 3 and 161 + 1 gives
  // 162. B.DLL had 8 reads: 7 + 4 gives 11. The other summary rows keep their counts and iteration
  // 2.
  Add(*db, {JournalRecord(u"C:\\DIR\\A.DLL", tool, 300, 1, 1), Edge(u"C:\\DIR\\B.DLL", tool)});

  EXPECT_EQ(Dump(*db), R"(master|table|version|version|'CREATE TABLE version(ver integer)'
master|table|iteration|iteration|'CREATE TABLE iteration(ver integer)'
master|table|folders|folders|'CREATE TABLE folders(iid integer primary key, path text)'
master|table|files|files|'CREATE TABLE files(iid integer primary key, pid integer, name text, filesize integer, filedate integer, fileid integer, pathhash integer, numwrites integer, loadorder integer)'
master|table|applications|applications|'CREATE TABLE applications(iid integer primary key, pid integer, name text, weight integer)'
master|table|summary|summary|'CREATE TABLE summary(iid integer primary key, apid integer, fid integer, numreads integer, readbytes integer, iteration integer)'
master|index|path_index|folders|'CREATE INDEX path_index ON folders (path)'
master|index|name_index|files|'CREATE INDEX name_index ON files (name,pid)'
master|index|app_index|applications|'CREATE INDEX app_index ON applications (name,pid)'
master|index|sum_index|summary|'CREATE INDEX sum_index ON summary (apid,fid)'
master|index|path_iid_index|folders|'CREATE INDEX path_iid_index ON folders (iid)'
master|index|name_iid_index|files|'CREATE INDEX name_iid_index ON files (iid)'
master|index|app_iid_index|applications|'CREATE INDEX app_iid_index ON applications (iid)'
master|index|summary_iid_index|summary|'CREATE INDEX summary_iid_index ON summary (iid)'
version|7
iteration|3
folders|0|'unknown'
folders|1|'C:\TOOLS'
folders|2|'C:\DIR'
folders|3|'D'
folders|4|'C:\Über'
files|1|2|'A.DLL'|300|1000|77|5|2|10
files|2|2|'B.DLL'|2147483648|-9223372036854775807|-1|-2147483647|0|-2147483643
files|3|0|'NOSEPARATOR'|10|1000|77|5|0|10
files|4|3|'X.TXT'|10|1000|77|5|0|10
files|5|2|'it''s "q" %s %d;--'|10|1000|77|5|0|10
files|6|4|'日本.TXT'|10|1000|77|5|0|10
files|7|2|'C.DLL'|10|1000|77|5|0|200000
files|8|2|'D.DLL'|100|1000|77|5|0|3
files|9|2|'E.DLL'|100|1000|77|5|0|10
applications|0|0|'unknown'|1
applications|1|0|'system'|100
applications|2|0|'boot'|100
applications|3|1|'tool.exe'|10
applications|4|1|'other.exe'|10
summary|1|3|1|3|162|3
summary|2|3|2|11|11676942336|3
summary|3|4|1|2|200|2
summary|4|3|3|1|10|2
summary|5|4|4|1|10|2
summary|6|3|5|1|10|2
summary|7|3|6|1|10|2
summary|8|3|7|1|10|2
summary|9|3|8|4|301|2
summary|10|3|9|0|55|2
)");
}

// The ingest keeps what it knows of the rows between batches; a change it did not make itself, on its own
// connection or on another, must reach the next batch.
TEST_F(StatIngestRows, AWriteBesideTheIngestReachesTheNextBatch) {
  // Each case stores 1 read of 10 bytes, makes its write, then adds 2 reads of 20 bytes. The field
  // stored is the resulting "numreads|readbytes": 2|20 if the row had to be made anew, 3|30 if it
  // was added to, 102|1020 if the written counts were picked up.
  const struct {
    const char* name;
    bool otherConnection;
    const char* write;  // %Q is the file's name
    const char* stored;
  } cases[] = {
      {"OWN_SUMMARY_GONE", false, "delete from summary where fid in (select iid from files where name = %Q);", "2|20"},
      // The file's new row takes the freed iid, and with it the reader's old row.
      {"OWN_FILE_GONE", false, "delete from files where name = %Q;", "3|30"},
      {"OWN_COUNTS", false,
       "update summary set numreads = 100, readbytes = 1000 where fid in (select iid from files where name = %Q);",
       "102|1020"},
      {"OTHER_SUMMARY_GONE", true, "delete from summary where fid in (select iid from files where name = %Q);",
       "2|20"},
      {"OTHER_COUNTS", true,
       "update summary set numreads = 100, readbytes = 1000 where fid in (select iid from files where name = %Q);",
       "102|1020"},
      {"OTHER_SIZE", true, "update files set filesize = 5 where name = %Q;", "3|20"},  // 10 more: cut to 5 times 2
  };
  auto db = Open();
  CppSQLite3DB other;
  // Opened for writing beside the ingest's own connection, and kept open through all cases, so
  // that its writes come from outside while the ingest holds its rows.
  other.open(DbPath().c_str(), false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Widening char by char is enough because the case names are plain ASCII. Each case has its
    // own file, so the rows of earlier cases do not disturb it.
    const std::u16string file = u"C:\\DIR\\" + std::u16string(c.name, c.name + std::char_traits<char>::length(c.name));
    // This batch makes the ingest know the file and its summary row; without it the write below
    // would have nothing to make stale.
    Add(*db, {JournalRecord(file, 3, 100, 1, 10)});
    CppSQLite3Buffer sql;
    (c.otherConnection ? other : static_cast<CppSQLite3DB&>(*db)).execDML(sql.format(c.write, c.name));
    Add(*db, {JournalRecord(file, 3, 100, 2, 20)});
    // Comparing with a list of one string also checks that the file has exactly one summary row,
    // not an old and a new one.
    EXPECT_EQ(Select(*db, sql.format("select numreads, readbytes from summary, files where files.name = %Q and "
                                     "summary.fid = files.iid;",
                                     c.name)),
              std::vector<std::string>{c.stored});
  }
}
