#include "service/stat_row_cache.h"

#include "service/sqlite_database.h"

namespace zv {

void StatRowCache::Refresh(CppSQLite3DB& db) {
  if (m_loaded && Read(db) == m_stamp) return;
  Clear();
  Load(db);
}

void StatRowCache::Stamp(CppSQLite3DB& db) {
  m_stamp = Read(db);
  m_loaded = true;
}

void StatRowCache::Clear() {
  m_loaded = false;
  m_folders.Clear();
  m_files.Clear();
  m_summaries.Clear();
  m_summaryCounts.clear();
}

std::int32_t* StatRowCache::Folder(std::string_view path) { return m_folders.Find(0, path); }

StatFileRow* StatRowCache::File(std::int32_t folder, std::string_view name) { return m_files.Find(folder, name); }

StatSummaryRow* StatRowCache::Summary(std::int32_t file, std::int32_t application) {
  return m_summaries.Find(SummaryKey(file, application));
}

std::int64_t StatRowCache::SummaryCount(std::int64_t application) const {
  auto found = m_summaryCounts.find(application);
  return found == m_summaryCounts.end() ? 0 : found->second;
}

StatRowCache::Stamped StatRowCache::Read(CppSQLite3DB& db) {
  // The change count covers this connection's own writes, the data version every other connection's.
  return Stamped{db.totalChanges(), db.queryInt("PRAGMA data_version;")};
}

std::uint64_t StatRowCache::SummaryKey(std::int32_t file, std::int32_t application) {
  return std::uint64_t{static_cast<std::uint32_t>(file)} << 32 | static_cast<std::uint32_t>(application);
}

void StatRowCache::Load(CppSQLite3DB& db) {
  // Only the rows an equality lookup by text and integer keys can find; by row order, so that the first of
  // two equal keys wins as it does in the index.
  for (CppSQLite3Query q = db.execQuery("select iid, path from folders where typeof(path) = 'text' order by iid;");
       !q.eof(); q.nextRow())
    AddFolder(q.getStringField(1), q.getIntField(0));
  for (CppSQLite3Query q = db.execQuery(
           "select iid, pid, name, filesize, numwrites, loadorder, filedate, fileid from files where typeof(pid) = "
           "'integer' and pid between -2147483648 and 2147483647 and typeof(name) = 'text' order by iid;");
       !q.eof(); q.nextRow()) {
    StatFileRow row;
    row.Iid = q.getIntField(0);
    row.FileSize = static_cast<ULONG>(q.getInt64Field(3));
    row.NumWrites = q.getIntField(4);
    row.LoadOrder = static_cast<ULONG>(q.getIntField(5));
    row.FileDate = static_cast<ULONGLONG>(q.getInt64Field(6));
    row.FileId = static_cast<ULONGLONG>(q.getInt64Field(7));
    m_files.Add(q.getIntField(1), q.getStringField(2), row);
  }
  for (CppSQLite3Query q = db.execQuery(
           "select iid, fid, apid, numreads, readbytes, iteration from summary where typeof(fid) = 'integer' and "
           "typeof(apid) = 'integer' and fid between -2147483648 and 2147483647 and apid between -2147483648 and "
           "2147483647 order by iid;");
       !q.eof(); q.nextRow()) {
    StatSummaryRow row;
    row.Iid = q.getIntField(0);
    row.NumReads = q.getInt64Field(3);
    row.ReadBytes = q.getInt64Field(4);
    row.Iteration = q.getIntField(5);
    m_summaries.Add(SummaryKey(q.getIntField(1), q.getIntField(2)), row);
  }
  // Also the rows the lookups above leave out: an application's budget counts them all.
  for (CppSQLite3Query q =
           db.execQuery("select apid, count(*) from summary where typeof(apid) = 'integer' group by apid;");
       !q.eof(); q.nextRow())
    m_summaryCounts[q.getInt64Field(0)] = q.getInt64Field(1);
}

}  // namespace zv
