// The viewer's reader over a real statistics database in a private root, written by the service's own class.
#include "viewers/usagelens/stat_database_reader.h"

#include "common/data_folder.h"
#include "service/stat_database.h"
#include "service/stat_system_services.h"
#include "service/tests/fake_stat_services.h"
#include "service/tick_count64.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace zv::usagelens {
namespace {

using Rows = std::vector<std::pair<std::u16string, long long>>;

// StatRow has no comparison operator; pairs have one, so whole results can be compared.
Rows Of(const std::vector<StatRow>& rows) {
  Rows out;
  for (const StatRow& row : rows) out.emplace_back(row.path, row.value);
  return out;
}

class StatDatabaseReaderTest : public ::testing::Test {
 protected:
  // The service's writer: two applications, and the files they read.
  void WriteStatistics() {
    StatMutexLock lock;
    StatDataFolder folder;
    SystemPathNames names;
    // The false makes this the writing side, where the viewer's reader passes true. The services
    // are declared first and so outlive the writer.
    CStatDatabase writer(false, {lock, ServiceTickCount64(), folder, names});
    const std::int32_t one = writer.GetApplicationId("C:\\A\\ONE.EXE", true);
    const std::int32_t two = writer.GetApplicationId("C:\\B\\TWO.EXE", true);
    // X.DAT has two readers, with 300 and 7 bytes, and ONE.EXE has two files, with 300 and 100, so
    // both directions of the query return more than one row.
    const DioJornalRecord records[] = {
        zvtest::JournalRecord(u"D:\\DATA\\X.DAT", static_cast<ULONG>(one), 4096, 1, 300),
        zvtest::JournalRecord(u"D:\\DATA\\Y.DAT", static_cast<ULONG>(one), 4096, 1, 100),
        zvtest::JournalRecord(u"D:\\DATA\\X.DAT", static_cast<ULONG>(two), 4096, 1, 7),
    };
    writer.addRecords(records, 3);
  }

  // Opens a connection of its own, so it counts what is in the file and not what the reader may
  // hold.
  static long long Count(const char* table) {
    CppSQLite3DB db;
    db.open((DataFolderPath() + "/filestat.dat").c_str(), true);
    CppSQLite3Query q = db.execQuery((std::string("select count(*) from ") + table + ";").c_str());
    return q.getInt64Field(0);
  }

  // Each test gets a fresh root, so there is no database until WriteStatistics has run.
  zvtest::PrivateRoot root;
  StatDatabaseOpener opener;
};

TEST_F(StatDatabaseReaderTest, NoDatabaseOpensNothing) { EXPECT_EQ(opener.Open(), nullptr); }

TEST_F(StatDatabaseReaderTest, QueriesGiveFullPathsWithTheirValuesAndWriteNothing) {
  WriteStatistics();
  const long long files = Count("files");
  const long long folders = Count("folders");
  auto reader = opener.Open();
  ASSERT_NE(reader, nullptr);

  std::vector<StatRow> rows;
  reader->QueryAllApplications(rows);
  const Rows all = Of(rows);
  // Searched and not compared whole: the statement sets no order, and TWO.EXE is in the list too.
  EXPECT_NE(std::find(all.begin(), all.end(), std::pair<std::u16string, long long>(u"C:\\A\\ONE.EXE", 10)),
            all.end());
  EXPECT_NE(std::find(all.begin(), all.end(), std::pair<std::u16string, long long>(u"unknown\\unknown", 1)),
            all.end());

  rows.clear();
  reader->QueryApplicationFiles(u"C:\\A\\ONE.EXE", rows);
  EXPECT_EQ(Of(rows), (Rows{{u"D:\\DATA\\X.DAT", 300}, {u"D:\\DATA\\Y.DAT", 100}}));
  rows.clear();
  reader->QueryFileReaders(u"D:\\DATA\\X.DAT", rows);
  EXPECT_EQ(Of(rows), (Rows{{u"C:\\A\\ONE.EXE", 300}, {u"C:\\B\\TWO.EXE", 7}}));

  // Paths the database does not know give nothing and add no row.
  rows.clear();
  reader->QueryFileReaders(u"D:\\ELSEWHERE\\NEW.DAT", rows);
  // The leading blank makes this another path; the lookup does not trim it.
  reader->QueryFileReaders(u" D:\\DATA\\X.DAT", rows);
  reader->QueryApplicationFiles(u"C:\\NONE\\NONE.EXE", rows);
  // The three lookups append to the same vector, so this one check covers them all.
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(Count("files"), files);
  EXPECT_EQ(Count("folders"), folders);
}

TEST_F(StatDatabaseReaderTest, LockHeldElsewhereMakesTheMomentPass) {
  WriteStatistics();
  auto reader = opener.Open();
  ASSERT_NE(reader, nullptr);
  EXPECT_TRUE(reader->LockWithinMoment());

  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool release = false;
  std::thread holder([&] {
    StatMutexLock lock;
    lock.Lock();
    {
      std::unique_lock<std::mutex> guard(mutex);
      held = true;
      changed.notify_all();
      // Waiting gives up only the local mutex; the database lock stays held until release is set.
      changed.wait(guard, [&] { return release; });
    }
    lock.Unlock();
  });
  {
    std::unique_lock<std::mutex> guard(mutex);
    // Makes sure the holder has the lock before it is tried. The predicate also covers a notify
    // that came before this wait.
    changed.wait(guard, [&] { return held; });
  }
  // EXPECT and not ASSERT: returning here would destroy a joinable thread and end the process.
  EXPECT_FALSE(reader->LockWithinMoment());
  {
    std::lock_guard<std::mutex> guard(mutex);
    release = true;
  }
  changed.notify_all();
  // After the join the holder has surely unlocked, so the last attempt cannot race with it.
  holder.join();
  EXPECT_TRUE(reader->LockWithinMoment());
}

}  // namespace
}  // namespace zv::usagelens
