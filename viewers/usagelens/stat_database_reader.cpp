/*
 * Reads paths with a number each from the statistics database. Every query runs inside Query,
 * which takes the database lock and begins a transaction first; Collect then turns each result row
 * into a StatRow. Queries for one path first look up its row id and stop when there is none. A
 * database exception does not leave the reader: it ends the query, or becomes false or null.
 */
#include "viewers/usagelens/stat_database_reader.h"

#include "platform/base/utf.h"
#include "service/sqlite_exception.h"
#include "service/sqlite_transaction.h"
#include "service/stat_database.h"
#include "service/stat_system_services.h"
#include "service/tick_count64.h"

#include <functional>

namespace zv::usagelens {

namespace {

constexpr DWORD kBriefLockMs = 100;

class StatDatabaseReader final : public StatisticsReader {
 public:
  StatDatabaseReader() : m_database(true, {m_lock, m_clock, m_folder, m_names}) {}

  void QueryAllApplications(std::vector<StatRow>& rows) override {
    Query(rows, [this](std::vector<StatRow>& out) {
      Collect(m_database.execQuery("select applications.name,applications.weight, folders.path from applications, "
                                   "folders where folders.iid = applications.pid;"),
              out);
    });
  }

  void QueryApplicationFiles(const std::u16string& application, std::vector<StatRow>& rows) override {
    Query(rows, [&](std::vector<StatRow>& out) {
      // The false asks for a lookup that does not add the application; an unknown one gives id 0,
      // and CollectFor then runs nothing.
      CollectFor(m_database.GetApplicationId(Utf16ToUtf8(application), false),
                 "select files.name,summary.readbytes,folders.path from summary,files,folders where files.iid = "
                 "summary.fid and folders.iid = files.pid and summary.apid = ?;",
                 out);
    });
  }

  void QueryFileReaders(const std::u16string& file, std::vector<StatRow>& rows) override {
    Query(rows, [&](std::vector<StatRow>& out) {
      CollectFor(m_database.GetFileId(Utf16ToUtf8(file), false),
                 "select applications.name,summary.readbytes,folders.path from summary,folders,applications where "
                 "summary.apid = applications.iid and summary.fid = ? and folders.iid = applications.pid;",
                 out);
    });
  }

  bool LockWithinMoment() override {
    try {
      // A mutex object of its own with a 100 ms limit, apart from m_lock. Running out of time
      // arrives as an exception, which becomes false.
      StatMutexLock brief(kBriefLockMs);
      brief.Lock();
      brief.Unlock();
      return true;
    } catch (const CppSQLite3Exception&) {
      return false;
    }
  }

 private:
  void Query(std::vector<StatRow>& rows, const std::function<void(std::vector<StatRow>&)>& run) {
    try {
      // Destroyed in reverse order, so the transaction ends while the lock is still held.
      StatDatabaseLock lock(m_database);
      CTransaction transaction(m_database);
      run(rows);
    } catch (const CppSQLite3Exception&) {
      // The rows read so far are shown.
    }
  }

  // The rows of the statement for a row id; none for id 0 (not found), which runs no query.
  void CollectFor(std::int32_t id, const char* sql, std::vector<StatRow>& rows) {
    if (id == 0) return;
    CppSQLite3Statement statement = m_database.prepare(sql);
    statement.bind(1, id);
    Collect(statement.execQuery(), rows);
  }

  static void Collect(CppSQLite3Query query, std::vector<StatRow>& rows) {
    for (; !query.eof(); query.nextRow()) {
      // The statements select name, number and folder in this order: ONE.EXE, 300 and C:\A become
      // C:\A\ONE.EXE with 300.
      const std::string path = std::string(query.getStringField(2)) + "\\" + query.getStringField(0);
      rows.push_back({Utf8ToUtf16(path), query.getInt64Field(1)});
    }
  }

  // m_database is built from the four members above it and must stay last: members are constructed
  // in declaration order and destroyed in reverse.
  StatMutexLock m_lock;
  TickCount64Clock m_clock;
  StatDataFolder m_folder;
  SystemPathNames m_names;
  CStatDatabase m_database;
};

}  // namespace

std::unique_ptr<StatisticsReader> StatDatabaseOpener::Open() {
  try {
    return std::make_unique<StatDatabaseReader>();
  } catch (const CppSQLite3Exception&) {
    return nullptr;
  }
}

}  // namespace zv::usagelens
