#include "service/stat_database.h"

#include "platform/base/utf.h"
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

  CppSQLite3Statement& selectFile = keptStatement(
      "select iid, filesize, numwrites, loadorder, filedate, fileid from files where (name = ? AND pid = ?);");
  selectFile.bind(1, name);
  selectFile.bind(2, folderId);
  CppSQLite3Query file = selectFile.execQuery();
  if (file.eof()) {
    if (!TakeNewRow(application)) return;
    file.finalize();
    CppSQLite3Statement& insert = keptStatement(
        "insert into files (pid, name, filesize, filedate, fileid, pathhash, loadorder, numwrites) "
        "values (?, ?, ?, ?, ?, ?, ?, 0);");
    insert.bind(1, folderId);
    insert.bind(2, name);
    // Sizes go in unsigned: a file of 2 GiB or more must not read back as a negative size.
    insert.bind(3, std::int64_t{record.FileSize});
    insert.bind(4, static_cast<std::int64_t>(record.LastWriteTime));
    insert.bind(5, static_cast<std::int64_t>(record.FileId));
    insert.bind(6, static_cast<std::int32_t>(record.NameHash));
    insert.bind(7, static_cast<std::int32_t>(record.FirstReadOrder));
    insert.execDML();
    file = selectFile.execQuery();
  }
  const std::int32_t fileIid = file.getIntField(0);
  const auto storedSize = static_cast<ULONG>(file.getInt64Field(1));
  std::int32_t numWrites = file.getIntField(2);
  const auto loadOrder = static_cast<ULONG>(file.getIntField(3));
  const auto fileDate = static_cast<ULONGLONG>(file.getInt64Field(4));
  const auto fileId = static_cast<ULONGLONG>(file.getInt64Field(5));
  file.finalize();

  ULONG firstRead = std::min(loadOrder, record.FirstReadOrder);
  if (firstRead == 0) firstRead = kNoLoadOrder;
  const bool changed = storedSize != record.FileSize || fileDate != record.LastWriteTime;
  if (changed) ++numWrites;
  if (changed || fileId != record.FileId || loadOrder != firstRead) {
    CppSQLite3Statement& update = keptStatement(
        "update files set numwrites=?, filesize=?, loadorder=?, filedate=?, fileid=? where iid = ?;");
    update.bind(1, numWrites);
    update.bind(2, std::int64_t{record.FileSize});
    update.bind(3, static_cast<std::int32_t>(firstRead));
    update.bind(4, static_cast<std::int64_t>(record.LastWriteTime));
    update.bind(5, static_cast<std::int64_t>(record.FileId));
    update.bind(6, fileIid);
    update.execDML();
  }

  CppSQLite3Statement& selectSummary =
      keptStatement("select iid, numreads, readbytes, iteration from summary where (fid = ? AND apid = ?);");
  selectSummary.bind(1, fileIid);
  selectSummary.bind(2, application);
  CppSQLite3Query summary = selectSummary.execQuery();
  if (summary.eof()) {
    if (changed || !TakeNewRow(application)) return;
    summary.finalize();
    CppSQLite3Statement& insert = keptStatement("insert into summary (fid, apid) values (?, ?);");
    insert.bind(1, fileIid);
    insert.bind(2, application);
    insert.execDML();
    summary = selectSummary.execQuery();
  }

  ULONG readBytes = record.ReadBytes;
  if (record.ReadCount != 0) {
    const std::uint64_t cap = std::uint64_t{storedSize} * record.ReadCount;
    if (cap < readBytes) readBytes = static_cast<ULONG>(cap);
  }
  // 64-bit counters: a busy file's reads times 19 must not wrap.
  const std::int32_t summaryIid = summary.getIntField(0);
  std::int64_t numReads = summary.getInt64Field(1);
  std::int64_t bytesRead = summary.getInt64Field(2);
  const std::int32_t summaryIteration = summary.getIntField(3);
  summary.finalize();
  if (summaryIteration != m_iteration) {
    numReads = numReads * 19 / 20;
    bytesRead = bytesRead * 19 / 20;
  }
  numReads += record.ReadCount;
  bytesRead += readBytes;
  CppSQLite3Statement& update =
      keptStatement("update summary set numreads = ?, readbytes = ?, iteration = ? where iid = ?;");
  update.bind(1, numReads);
  update.bind(2, bytesRead);
  update.bind(3, m_iteration);
  update.bind(4, summaryIid);
  update.execDML();
}

}  // namespace zv
