/*
 * Folds batches of journal records into the folders, files and summary tables, finding known rows
 * in memory instead of querying for each record. addRecords brings those rows up to date,
 * StoreRecord inserts new rows at once and queues changed ones, and WriteChangedRows writes the
 * queue within the same transaction. A counter per application limits the file and summary rows it
 * may add in a period, and RefreshCounters restarts these counters. The held rows must match the
 * database, so a failed batch discards them.
 */
#include "service/stat_database.h"

#include "platform/base/utf.h"
#include "service/sqlite_transaction.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace zv {

namespace {

constexpr ULONGLONG kCounterPeriodMs = 60000;
constexpr std::int32_t kNewRowLimit = 100;
constexpr std::int32_t kHeavyThreshold = 200;
constexpr std::size_t kMaxUtf8Path = 520;  // bytes with the terminator
constexpr ULONG kNoLoadOrder = 200000;

// Sorted by iid, each iid once with its last values.
template <typename Row>
void InRowOrder(std::vector<Row>& rows) {
  // The sort is stable, so equal iids stay in the order they were queued and the last one holds
  // the newest values: 7a, 3, 7b becomes 3, 7b.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.Iid < b.Iid; });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (i + 1 == rows.size() || rows[i + 1].Iid != rows[i].Iid) rows[kept++] = rows[i];
  rows.resize(kept);
}

}  // namespace

void CStatDatabase::addRecords(const DioJornalRecord* records, std::size_t count) {
  StatDatabaseLock lock(*this);
  if (count == 0) return;
  try {
    CTransaction transaction(*this);
    // Comes before RefreshCounters, whose summary counts are taken from these rows.
    m_rows.Refresh(*this);
    const ULONGLONG now = m_services.clock.TickCount64();
    if (m_lastRefresh + kCounterPeriodMs < now) RefreshCounters(now);
    // A batch that threw may have left rows queued here.
    m_changedFiles.clear();
    m_changedSummaries.clear();
    for (std::size_t i = 0; i < count; ++i) StoreRecord(records[i]);
    WriteChangedRows();
  } catch (...) {
    // The batch was rolled back: the rows held may name rows that were never stored.
    m_rows.Clear();
    throw;
  }
  // The stamp must include the batch's own changes; taken earlier, it would differ at the next
  // Refresh and every row would be loaded again.
  m_rows.Stamp(*this);
}

void CStatDatabase::RefreshCounters(ULONGLONG now) {
  m_heavy.clear();
  // Refused requests are counted too, so a counter above 200 marks an application that asked for
  // more than 100 rows past its limit.
  for (const auto& [application, counter] : m_newRows)
    if (counter > kHeavyThreshold) m_heavy.insert(application);
  m_newRows.clear();
  // Starting at 100 leaves no new rows, as the next request makes 101. The two loops below may
  // replace this start: 80 leaves 20 rows and -1000 leaves 1100.
  for (std::int32_t application : m_heavy) m_newRows[application] = 100;
  // The summary rows are counted from the rows held: a count in the file reads every row of the table.
  for (CppSQLite3Query q = execQuery("select iid from applications where weight < 100;"); !q.eof(); q.nextRow())
    if (m_rows.SummaryCount(q.getInt64Field(0)) > 500) m_newRows[q.getIntField(0)] = 80;
  for (CppSQLite3Query q = execQuery("select iid from applications where applications.weight > 500;"); !q.eof();
       q.nextRow())
    m_newRows[q.getIntField("iid")] = -1000;
  m_lastRefresh = now;
}

// An application without a counter starts at 0, which allows 100 rows. A new file can take two of
// them, one for the file and one for its reader's summary.
bool CStatDatabase::TakeNewRow(std::int32_t application) { return ++m_newRows[application] <= kNewRowLimit; }

std::int32_t CStatDatabase::RecordFolderId(std::string_view path) {
  if (const std::int32_t* known = m_rows.Folder(path)) return *known;
  CppSQLite3Statement& insert = keptStatement("insert into folders(path) values (?);");
  insert.bind(1, path);
  insert.execDML();
  const auto iid = static_cast<std::int32_t>(lastRowId());
  m_rows.AddFolder(path, iid);
  return iid;
}

void CStatDatabase::StoreRecord(const DioJornalRecord& record) {
  const auto application = static_cast<std::int32_t>(record.ProcessId);
  const std::u16string_view fullName(record.FullName,
                                     std::find(record.FullName, record.FullName + DIO_PATH_CHARS, u'\0') -
                                         record.FullName);
  Utf16ToUtf8(fullName, m_recordPath);
  const std::string& path = m_recordPath;
  if (path.size() + 1 > kMaxUtf8Path) return;

  std::size_t split = path.rfind('\\');
  if (split == std::string::npos) split = path.rfind(':');
  const std::string_view whole(path);
  const std::string_view folder = split == std::string::npos ? "unknown" : whole.substr(0, split);
  const std::string_view name = split == std::string::npos ? whole : whole.substr(split + 1);
  const std::int32_t folderId = RecordFolderId(folder);

  StatFileRow* file = m_rows.File(folderId, name);
  if (!file) {
    if (!TakeNewRow(application)) return;
    CppSQLite3Statement& insert = keptStatement(
        "insert into files (pid, name, filesize, filedate, fileid, pathhash, loadorder, numwrites) "
        "values (?, ?, ?, ?, ?, ?, ?, 0);");
    insert.bind(1, folderId);
    insert.bind(2, name);
    // Sizes go in unsigned: a file of 2 GiB or more must not read back as a negative size.
    insert.bind(3, std::int64_t{record.FileSize});
    // The casts to signed keep the bits, and loading the rows casts them back, so the comparisons
    // below still match after a reload.
    insert.bind(4, static_cast<std::int64_t>(record.LastWriteTime));
    insert.bind(5, static_cast<std::int64_t>(record.FileId));
    insert.bind(6, static_cast<std::int32_t>(record.NameHash));
    insert.bind(7, static_cast<std::int32_t>(record.FirstReadOrder));
    insert.execDML();
    StatFileRow row;
    row.Iid = static_cast<std::int32_t>(lastRowId());
    row.FileSize = record.FileSize;
    row.LoadOrder = record.FirstReadOrder;
    row.FileDate = record.LastWriteTime;
    row.FileId = record.FileId;
    file = m_rows.AddFile(folderId, name, row);
  }
  const std::int32_t fileIid = file->Iid;
  const ULONG storedSize = file->FileSize;

  // Zero becomes 200000: a new file whose order is 0 is inserted with 0, then differs here and is
  // queued for an update in the same batch.
  ULONG firstRead = std::min(file->LoadOrder, record.FirstReadOrder);
  if (firstRead == 0) firstRead = kNoLoadOrder;
  // Only a new size or date counts as a write; another file id or load order updates the row and
  // leaves numwrites alone.
  const bool changed = storedSize != record.FileSize || file->FileDate != record.LastWriteTime;
  if (changed || file->FileId != record.FileId || file->LoadOrder != firstRead) {
    const std::int32_t numWrites = file->NumWrites + (changed ? 1 : 0);
    file->NumWrites = numWrites;
    file->FileSize = record.FileSize;
    file->LoadOrder = firstRead;
    file->FileDate = record.LastWriteTime;
    file->FileId = record.FileId;
    m_changedFiles.push_back(*file);
  }

  ULONG readBytes = record.ReadBytes;
  if (record.ReadCount != 0) {
    // Each read counts for at most the size held before this record: with 4096 bytes and 3 reads,
    // 20000 bytes are cut to 12288. The product is 64-bit so that it cannot wrap.
    const std::uint64_t cap = std::uint64_t{storedSize} * record.ReadCount;
    if (cap < readBytes) readBytes = static_cast<ULONG>(cap);
  }

  StatSummaryRow* summary = m_rows.Summary(fileIid, application);
  if (!summary) {
    // The test for a change comes first, so a record dropped for that reason takes nothing from
    // the application's row limit.
    if (changed || !TakeNewRow(application)) return;
    // A new reader's row starts at nothing: it is stored with this record's counts at once.
    CppSQLite3Statement& insert =
        keptStatement("insert into summary (fid, apid, numreads, readbytes, iteration) values (?, ?, ?, ?, ?);");
    insert.bind(1, fileIid);
    insert.bind(2, application);
    insert.bind(3, std::int64_t{record.ReadCount});
    insert.bind(4, std::int64_t{readBytes});
    insert.bind(5, m_iteration);
    insert.execDML();
    m_rows.AddSummary(fileIid, application,
                      StatSummaryRow{static_cast<std::int32_t>(lastRowId()), record.ReadCount, readBytes, m_iteration});
    return;
  }

  // 64-bit counters: a busy file's reads times 19 must not wrap.
  if (summary->Iteration != m_iteration) {
    // Old counts lose a twentieth once, however many iterations have passed, before the new ones
    // are added: 100 reads become 95, and rounding down turns 1 into 0.
    summary->NumReads = summary->NumReads * 19 / 20;
    summary->ReadBytes = summary->ReadBytes * 19 / 20;
  }
  summary->NumReads += record.ReadCount;
  summary->ReadBytes += readBytes;
  summary->Iteration = m_iteration;
  m_changedSummaries.push_back(*summary);
}

void CStatDatabase::WriteChangedRows() {
  // In row order: the pages are written one after the other instead of at random. A row changed twice is
  // written once, with its last values.
  InRowOrder(m_changedFiles);
  InRowOrder(m_changedSummaries);
  CppSQLite3Statement& file = keptStatement(
      "update files set numwrites=?, filesize=?, loadorder=?, filedate=?, fileid=? where iid = ?;");
  for (const StatFileRow& row : m_changedFiles) {
    file.bind(1, row.NumWrites);
    file.bind(2, std::int64_t{row.FileSize});
    file.bind(3, static_cast<std::int32_t>(row.LoadOrder));
    file.bind(4, static_cast<std::int64_t>(row.FileDate));
    file.bind(5, static_cast<std::int64_t>(row.FileId));
    file.bind(6, row.Iid);
    file.execDML();
  }
  CppSQLite3Statement& summary =
      keptStatement("update summary set numreads = ?, readbytes = ?, iteration = ? where iid = ?;");
  for (const StatSummaryRow& row : m_changedSummaries) {
    summary.bind(1, row.NumReads);
    summary.bind(2, row.ReadBytes);
    summary.bind(3, row.Iteration);
    summary.bind(4, row.Iid);
    summary.execDML();
  }
}

}  // namespace zv
