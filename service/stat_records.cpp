#include "service/stat_database.h"

#include "platform/base/utf.h"
#include "service/sqlite_buffer.h"
#include "service/sqlite_transaction.h"

#include <algorithm>
#include <string_view>

namespace zv {

namespace {

constexpr ULONGLONG kCounterPeriodMs = 60000;
constexpr std::int32_t kNewRowLimit = 100;
constexpr std::int32_t kHeavyThreshold = 200;
constexpr std::size_t kMaxUtf8Path = 520;  // bytes with the terminator
constexpr ULONG kNoLoadOrder = 200000;

}  // namespace

void CStatDatabase::addRecords(const DioJornalRecord* records, std::size_t count) {
  StatDatabaseLock lock(*this);
  if (count == 0) return;
  CTransaction transaction(*this);
  const ULONGLONG now = m_services.clock.TickCount64();
  if (m_lastRefresh + kCounterPeriodMs < now) RefreshCounters(now);
  for (std::size_t i = 0; i < count; ++i) StoreRecord(records[i]);
}

void CStatDatabase::RefreshCounters(ULONGLONG now) {
  m_heavy.clear();
  for (const auto& [application, counter] : m_newRows)
    if (counter > kHeavyThreshold) m_heavy.insert(application);
  m_newRows.clear();
  for (std::int32_t application : m_heavy) m_newRows[application] = 100;
  for (CppSQLite3Query q = execQuery(
           "select applications.*, count(summary.iid) as cnt from applications left join summary on summary.apid = "
           "applications.iid where applications.weight < 100 group by applications.iid having cnt > 500;");
       !q.eof(); q.nextRow())
    m_newRows[q.getIntField("iid")] = 80;
  for (CppSQLite3Query q = execQuery("select iid from applications where applications.weight > 500;"); !q.eof();
       q.nextRow())
    m_newRows[q.getIntField("iid")] = -1000;
  m_lastRefresh = now;
}

bool CStatDatabase::TakeNewRow(std::int32_t application) { return ++m_newRows[application] <= kNewRowLimit; }

void CStatDatabase::StoreRecord(const DioJornalRecord& record) {
  const auto application = static_cast<std::int32_t>(record.ProcessId);
  const std::u16string_view fullName(record.FullName,
                                     std::find(record.FullName, record.FullName + DIO_PATH_CHARS, u'\0') -
                                         record.FullName);
  const std::string path = Utf16ToUtf8(fullName);
  if (path.size() + 1 > kMaxUtf8Path) return;

  std::size_t split = path.rfind('\\');
  if (split == std::string::npos) split = path.rfind(':');
  const std::string folder = split == std::string::npos ? "unknown" : path.substr(0, split);
  const std::string name = split == std::string::npos ? path : path.substr(split + 1);
  const std::int32_t folderId = GetFolderId(folder, true);

  CppSQLite3Buffer fileSql;
  fileSql.format("select * from files where (name = %Q AND pid = %d);", name.c_str(), folderId);
  CppSQLite3Query file = execQuery(fileSql);
  if (file.eof()) {
    if (!TakeNewRow(application)) return;
    file.finalize();
    CppSQLite3Buffer insert;
    // Sizes go in unsigned: a file of 2 GiB or more must not read back as a negative size.
    execDML(insert.format("insert into files (pid, name, filesize, filedate, fileid, pathhash, loadorder, numwrites) "
                          "values (%d, %Q,%u,%lld,%lld,%d,%d,%d);",
                          folderId, name.c_str(), record.FileSize, static_cast<long long>(record.LastWriteTime),
                          static_cast<long long>(record.FileId), static_cast<int>(record.NameHash),
                          static_cast<int>(record.FirstReadOrder), 0));
    file = execQuery(fileSql);
  }
  const std::int32_t fileIid = file.getIntField("iid");
  const auto storedSize = static_cast<ULONG>(file.getInt64Field("filesize"));
  std::int32_t numWrites = file.getIntField("numwrites");
  const auto loadOrder = static_cast<ULONG>(file.getIntField("loadorder"));
  const auto fileDate = static_cast<ULONGLONG>(file.getInt64Field("filedate"));
  const auto fileId = static_cast<ULONGLONG>(file.getInt64Field("fileid"));
  file.finalize();

  ULONG firstRead = std::min(loadOrder, record.FirstReadOrder);
  if (firstRead == 0) firstRead = kNoLoadOrder;
  const bool changed = storedSize != record.FileSize || fileDate != record.LastWriteTime;
  if (changed) ++numWrites;
  if (changed || fileId != record.FileId || loadOrder != firstRead) {
    CppSQLite3Buffer update;
    execDML(update.format("update files set numwrites=%d, filesize=%u, loadorder=%d, filedate=%lld, fileid=%lld  "
                          "where iid = %d;",
                          numWrites, record.FileSize, static_cast<int>(firstRead),
                          static_cast<long long>(record.LastWriteTime), static_cast<long long>(record.FileId),
                          fileIid));
  }

  CppSQLite3Buffer summarySql;
  summarySql.format("select * from summary where (fid = %d AND apid = %d);", fileIid, application);
  CppSQLite3Query summary = execQuery(summarySql);
  if (summary.eof()) {
    if (changed || !TakeNewRow(application)) return;
    summary.finalize();
    CppSQLite3Buffer insert;
    execDML(insert.format("insert into summary (fid, apid) values (%d, %d);", fileIid, application));
    summary = execQuery(summarySql);
  }

  ULONG readBytes = record.ReadBytes;
  if (record.ReadCount != 0) {
    const std::uint64_t cap = std::uint64_t{storedSize} * record.ReadCount;
    if (cap < readBytes) readBytes = static_cast<ULONG>(cap);
  }
  // 64-bit counters: a busy file's reads times 19 must not wrap.
  std::int64_t numReads = summary.getInt64Field("numreads");
  std::int64_t bytesRead = summary.getInt64Field("readbytes");
  const std::int32_t summaryIteration = summary.getIntField("iteration");
  const std::int32_t summaryIid = summary.getIntField("iid");
  summary.finalize();
  if (summaryIteration != m_iteration) {
    numReads = numReads * 19 / 20;
    bytesRead = bytesRead * 19 / 20;
  }
  numReads += record.ReadCount;
  bytesRead += readBytes;
  CppSQLite3Buffer update;
  execDML(update.format("update summary set numreads = %lld, readbytes = %lld, iteration = %d where iid = %d;",
                        static_cast<long long>(numReads), static_cast<long long>(bytesRead), m_iteration,
                        summaryIid));
}

}  // namespace zv
