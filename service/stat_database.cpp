#include "service/stat_database.h"

#include "common/cache_file_format.h"
#include "service/sqlite_buffer.h"
#include "service/sqlite_exception.h"
#include "service/sqlite_transaction.h"
#include "service/stat_files.h"
#include "service/stat_schema.h"

#include <sqlite3.h>

#include <algorithm>

namespace zv {

namespace {

constexpr ULONGLONG kMaxLayoutFileSize = 0x1000000;
constexpr const char* kWriterCacheSize = "PRAGMA cache_size = -32768;";  // KiB
// A batch of journal records changes rows all over the summary table, and every page it touches is journaled
// and written whole: fewer, larger pages carry the same rows in fewer writes (SQLite's default is 4 KiB).
constexpr int kPageSize = 16384;

}  // namespace

CStatDatabase::CStatDatabase(bool readOnly, const StatDatabaseServices& services) : m_services(services) {
  StatDatabaseLock lock(*this);
  OpenFile(readOnly);
}

CStatDatabase::~CStatDatabase() = default;

void CStatDatabase::OpenFile(bool readOnly) {
  m_rows.Clear();
  std::string folder = m_services.dataFolder.Path();
  const std::string statPath = m_services.dataFolder.GetSettingText("StatPath");
  m_inDataFolder = statPath.empty();
  if (!m_inDataFolder) {
    folder = statPath;
    CreateFolder(folder);
  }
  folder = HostPath(folder);
  m_path = folder + "/filestat.dat";
  if (!readOnly) KeepDatabaseToAdmins(m_path);
  open(m_path.c_str(), readOnly);
  if (readOnly) return;

  const int version = StoredVersion();
  m_iteration = 1;
  if (version == kStatSchemaVersion) {
  } else if (version >= 5) {
    Upgrade(version);
  } else {
    Recreate();
  }

  // Every journal record looks up rows at random places of the file: a page cache that holds the statistics of
  // a busy machine spares a read of the disk for most of them (SQLite's default holds 2 MiB).
  execDML(kWriterCacheSize);

  CppSQLite3Query iteration = execQuery("select * from iteration;");
  if (!iteration.eof()) m_iteration = iteration.getIntField("ver") + 1;
  iteration.finalize();
  CppSQLite3Buffer sql;
  execDML(sql.format("update iteration set ver = %d;", m_iteration));

  try {
    execDML(sql.format("PRAGMA temp_store_directory = %Q;", (folder + "/").c_str()));
  } catch (const CppSQLite3Exception&) {
  }
  // Only the service's own folder: a folder named in settings.ini may hold files that are not ours.
  if (m_inDataFolder) DeleteTempLeftovers(folder);
  UseLargePages();
}

void CStatDatabase::UseLargePages() {
  if (queryInt("PRAGMA page_size;") >= kPageSize) return;
  CppSQLite3Buffer sql;
  try {
    // The page size of a file that holds rows changes only when it is rewritten whole.
    execDML(sql.format("PRAGMA page_size = %d; VACUUM;", kPageSize));
  } catch (const CppSQLite3Exception& e) {
    // A reader kept the file busy, or the disk had no room for the copy: its pages stay as they were, slower to
    // write, and the next open tries again.
    if (m_services.eventLog) m_services.eventLog->PagesKept(m_path, e.errorCode(), e.errorMessage());
  }
}

int CStatDatabase::StoredVersion() {
  try {
    if (!hasTable("version")) return 0;
    CppSQLite3Query query = execQuery("select * from version;");
    return query.eof() ? 0 : query.getIntField("ver");
  } catch (const CppSQLite3Exception& e) {
    // A damaged or foreign file would stop every start of the service: it is replaced like an old one.
    const int code = e.errorCode() & 0xFF;
    if (code != SQLITE_NOTADB && code != SQLITE_CORRUPT) throw;
    if (m_services.eventLog) m_services.eventLog->DatabaseReplaced(m_path, e.errorCode(), e.errorMessage());
    return 0;
  }
}

void CStatDatabase::Upgrade(int version) {
  // One transaction: a half-done upgrade would leave a file that no later open can move forward.
  CTransaction transaction(*this);
  if (version == 5) {
    execDML("update applications set pid=0,name=\"boot\",weight=100 where iid = 2;");
    execDML("delete from summary where (apid = 2);");
  }
  execDML("ALTER TABLE files ADD COLUMN loadorder INTEGER;");
  execDML("UPDATE files set loadorder = 1000000;");
  execDML("update version set ver = 7;");
}

void CStatDatabase::Recreate() {
  try {
    close();
    DeleteDatabaseFile(m_path);
    KeepDatabaseToAdmins(m_path);
    open(m_path.c_str(), false);
    {
      // One transaction: a schema cut short would read as version 7 and never be repaired.
      CTransaction transaction(*this);
      for (const char* statement : kStatSchema) execDML(statement);
    }
    SeedFromLayout();
  } catch (const CppSQLite3Exception&) {
    // The open goes on and fails on the missing tables.
  }
}

void CStatDatabase::SeedFromLayout() {
  std::vector<std::u16string> lines;
  if (!m_services.layoutFile || !m_services.layoutFile->ReadLines(&lines)) return;
  std::vector<DioJornalRecord> records;
  for (const auto& line : lines) {
    DioJornalRecord record{};
    const std::size_t units = std::min<std::size_t>(line.size(), DIO_PATH_CHARS - 1);
    std::copy_n(line.data(), units, record.FullName);
    if (!ReadLayoutRecord(record)) continue;
    record.ReadCount = 1;
    record.ReadBytes = record.FileSize * 10;
    record.ProcessId = 0;
    record.FirstReadOrder = 0;
    record.Flags &= ~1u;
    records.push_back(record);
  }
  addRecords(records.data(), records.size());
}

bool CStatDatabase::ReadLayoutRecord(DioJornalRecord& record) {
  std::u16string name(record.FullName);
  LayoutFileInfo info;
  if (!m_services.layoutFile->QueryFile(name, &info)) return false;
  if (info.FileSize == 0 || info.FileSize > kMaxLayoutFileSize) return false;
  std::u16string longName = name;
  if (m_services.pathNames.GetLongPathName(&longName) && longName.size() < DIO_PATH_CHARS) name = longName;
  m_services.pathNames.MakeUpper(&name);
  std::fill(std::begin(record.FullName), std::end(record.FullName), u'\0');
  std::copy_n(name.data(), std::min<std::size_t>(name.size(), DIO_PATH_CHARS - 1), record.FullName);
  record.FileId = info.FileIndex;
  record.LastWriteTime = info.LastWriteTime;
  record.FileSize = static_cast<ULONG>(info.FileSize);
  const std::size_t skip = std::min<std::size_t>(2, name.size());
  record.NameHash = ComputeNameHash(name.data() + skip, name.size() - skip);
  return true;
}

}  // namespace zv
