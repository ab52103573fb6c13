// The statistics database "filestat.dat": which files each application reads, how often and how much. The
// service writes the driver's journal into it and scores files from it; the statistics viewer reads it.
#pragma once

#include "driver/control_records.h"
#include "service/best_record.h"
#include "service/sqlite_database.h"
#include "service/stat_row_cache.h"
#include "service/stat_services.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv {

class CStatDatabase : public CppSQLite3DB {
 public:
  // Opens (a writer also checks, upgrades or recreates, and counts an iteration) under the lock.
  CStatDatabase(bool readOnly, const StatDatabaseServices& services);
  ~CStatDatabase() override;

  void Lock() { m_services.lock.Lock(); }
  void Unlock() { m_services.lock.Unlock(); }

  // A batch of journal records, whose ProcessId holds the application id, in one transaction.
  void addRecords(const DioJornalRecord* records, std::size_t count);

  // The files worth caching, best score first, without excluded and oversized ones. Ages the statistics by
  // one iteration. Under the lock and in one transaction.
  void getBestRecords(std::vector<BestRecord>& list);

  std::int32_t GetFolderId(const std::string& path, bool create);
  // 0 when the program cannot be found or made.
  std::int32_t GetApplicationId(const std::string& programPath, bool create);
  // The file row of a full 8-bit path; nothing is inserted for the file itself.
  std::int32_t GetFileId(const std::string& path, bool create);
  std::int32_t ProcessToApplication(ULONG processId);
  std::string GetFolderPath(std::int32_t folderId);
  // The folder's path, a backslash and the name; empty when it does not fit in 259 units.
  std::u16string GetFileFullPath(const BestRecord& record);

  std::int32_t iteration() const { return m_iteration; }
  const std::string& path() const { return m_path; }

 private:
  void OpenFile(bool readOnly);
  int StoredVersion();
  void Upgrade(int version);
  void Recreate();
  void SeedFromLayout();
  // Moves a file written with smaller pages to the writer's page size.
  void UseLargePages();
  bool ReadLayoutRecord(DioJornalRecord& record);
  void RefreshCounters(ULONGLONG now);
  void StoreRecord(const DioJornalRecord& record);
  // The folder's row, made when missing, through the rows held for the ingest.
  std::int32_t RecordFolderId(std::string_view path);
  // The updates of a batch, each row once with its last values.
  void WriteChangedRows();
  bool TakeNewRow(std::int32_t application);

  StatDatabaseServices m_services;
  std::string m_path;
  bool m_inDataFolder = true;
  std::set<std::int32_t> m_heavy;
  std::map<std::int32_t, std::int32_t> m_newRows;
  ULONGLONG m_lastRefresh = 0;
  std::int32_t m_iteration = 1;
  std::map<ULONG, std::int32_t> m_processApps;
  bool m_processAppsStarted = false;
  ULONGLONG m_processAppsEmptied = 0;
  std::map<std::int32_t, std::string> m_folderPaths;
  StatRowCache m_rows;
  std::string m_recordPath;  // a record's full name in UTF-8, one buffer for every record
  // The rows a batch changed, with their values after each change: a row changed twice is there twice.
  std::vector<StatFileRow> m_changedFiles;
  std::vector<StatSummaryRow> m_changedSummaries;
};

// Holds the database's lock for one scope.
class StatDatabaseLock {
 public:
  explicit StatDatabaseLock(CStatDatabase& db) : m_db(db) { m_db.Lock(); }
  ~StatDatabaseLock() { m_db.Unlock(); }
  StatDatabaseLock(const StatDatabaseLock&) = delete;
  StatDatabaseLock& operator=(const StatDatabaseLock&) = delete;

 private:
  CStatDatabase& m_db;
};

}  // namespace zv
