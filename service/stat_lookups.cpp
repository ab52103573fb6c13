/*
 * Turns names into row ids of the statistics database and ids back into paths, making missing
 * folder and application rows on request. A process id leads to its program's path, that to an
 * application row, and that to a folder row; 0 means not found along the way. Process ids and
 * folder paths are remembered between calls, and a new application also sets the row counter and
 * refresh time that the journal ingest works with. None of these methods takes the database's lock
 * itself.
 */
#include "service/stat_database.h"

#include "platform/base/utf.h"
#include "service/sqlite_exception.h"

#include <sqlite3.h>

#include <algorithm>
#include <string_view>

namespace zv {

namespace {

constexpr ULONGLONG kProcessMapLifetimeMs = 300000;
constexpr std::int32_t kNewApplicationCounter = -100;
constexpr std::size_t kMaxUtf8Path = 520;  // bytes with the terminator
constexpr std::size_t kMaxPathUnits = 259;

}  // namespace

std::int32_t CStatDatabase::GetFolderId(const std::string& path, bool create) {
  CppSQLite3Statement& select = keptStatement("select iid from folders where path = ?;");
  select.bind(1, path);
  CppSQLite3Query query = select.execQuery();
  if (query.eof()) {
    if (!create) return 0;
    // The first result is closed before the insert; the same select, its path still bound, then
    // reads the new row's iid.
    query.finalize();
    CppSQLite3Statement& insert = keptStatement("insert into folders(path) values (?);");
    insert.bind(1, path);
    insert.execDML();
    query = select.execQuery();
  }
  return query.getIntField(0);
}

std::int32_t CStatDatabase::GetApplicationId(const std::string& programPath, bool create) {
  std::string path = programPath;
  // Clamped: the text may be "unknown" itself.
  if (path.rfind("unknown", 0) == 0) path.erase(0, std::min<std::size_t>(8, path.size()));
  // Short and long spellings and differences in case must lead to one row, so the path is expanded
  // and upper-cased. When the expansion fails, the path is used as it was given.
  std::string longPath = path;
  // A program outside the volumes goes by its host path, whose case is part of its name.
  const bool hostPath = !path.empty() && path.front() == '/';
  if (!hostPath && m_services.pathNames.GetLongPathName(&longPath)) m_services.pathNames.MakeUpper(&longPath);
  else longPath = path;

  // Folder 0 stands for no folder: a path without a backslash, such as "/usr/bin/tool", is kept
  // whole as the name with pid 0.
  std::int32_t folderId = 0;
  std::string name = longPath;
  const std::size_t slash = longPath.rfind('\\');
  if (slash != std::string::npos) {
    folderId = GetFolderId(longPath.substr(0, slash), create);
    // A missing folder must end the lookup here, or the search would run under pid 0 and could
    // match a program stored without a folder.
    if (folderId == 0) return 0;
    name = longPath.substr(slash + 1);
  }

  CppSQLite3Statement& select = keptStatement("select * from applications where (name = ? AND pid = ?);");
  select.bind(1, name);
  select.bind(2, folderId);
  CppSQLite3Query query = select.execQuery();
  if (query.eof()) {
    if (!create) return 0;
    query.finalize();
    CppSQLite3Statement& insert = keptStatement("insert into applications (pid, name, weight) values (?, ?, 10);");
    insert.bind(1, folderId);
    insert.bind(2, name);
    insert.execDML();
    query = select.execQuery();
    // TakeNewRow counts up from -100 and allows values up to 100, so a new application gets 200
    // rows instead of 100. Moving the refresh time keeps RefreshCounters from clearing this start
    // for another minute.
    m_newRows[query.getIntField("iid")] = kNewApplicationCounter;
    m_lastRefresh = m_services.clock.TickCount64();
  }
  return query.getIntField("iid");
}

std::int32_t CStatDatabase::GetFileId(const std::string& path, bool create) {
  const std::size_t slash = path.rfind('\\');
  if (slash == std::string::npos) return 0;
  const std::int32_t folderId = GetFolderId(path.substr(0, slash), create);
  if (folderId == 0) return 0;
  CppSQLite3Statement& select = keptStatement("select * from files where (name = ? AND pid = ?);");
  select.bind(1, std::string_view(path).substr(slash + 1));
  select.bind(2, folderId);
  CppSQLite3Query query = select.execQuery();
  return query.eof() ? 0 : query.getIntField("iid");
}

std::int32_t CStatDatabase::ProcessToApplication(ULONG processId) {
  if (processId == 0 || processId == 4) return 1;
  const ULONGLONG now = m_services.clock.TickCount64();
  // The system reuses process ids, so the whole map is dropped once more than five minutes have
  // passed since it was last emptied.
  if (!m_processAppsStarted || now - m_processAppsEmptied > kProcessMapLifetimeMs) {
    if (m_processAppsStarted) m_processApps.clear();
    m_processAppsStarted = true;
    m_processAppsEmptied = now;
  }
  if (auto known = m_processApps.find(processId); known != m_processApps.end()) return known->second;

  if (!m_services.processNames) return 0;
  DioProcessName reply{};
  reply.ProcessId = processId;
  // A failed lookup is not remembered, so the next call asks again.
  if (!m_services.processNames->TryGetProcessName(processId, &reply)) return 0;
  const std::u16string_view image(
      reply.ImagePath, std::find(reply.ImagePath, reply.ImagePath + DIO_PATH_CHARS, u'\0') - reply.ImagePath);
  std::string path;
  // An empty answer is also the driver's for a program outside every volume, which has no drive path: the
  // process's own program names it then, by its host path, as the control panel names such programs. A process
  // that has ended has none.
  if (image.empty() || image == u"NOT_SUPPORTED") {
    if (!m_services.processNames->GetProcessModulePath(processId, &path)) return 0;
  } else {
    path = Utf16ToUtf8(image);
    if (path.size() + 1 > kMaxUtf8Path) return 0;
  }
  if (path.empty()) return 0;
  const std::int32_t id = GetApplicationId(path, true);
  m_processApps[processId] = id;
  return id;
}

std::string CStatDatabase::GetFolderPath(std::int32_t folderId) {
  CppSQLite3Statement statement = prepare("select * from folders where iid = ?;");
  statement.bind(1, folderId);
  CppSQLite3Query query = statement.execQuery();
  if (query.eof()) throw CppSQLite3Exception(SQLITE_NOTFOUND, "no folder " + std::to_string(folderId));
  return query.getStringField("path");
}

std::u16string CStatDatabase::GetFileFullPath(const BestRecord& record) {
  const auto folderId = static_cast<std::int32_t>(record.FolderId);
  auto folder = m_folderPaths.find(folderId);
  if (folder == m_folderPaths.end()) folder = m_folderPaths.emplace(folderId, GetFolderPath(folderId)).first;
  // The length is checked after the conversion, in UTF-16 units: a letter that takes two bytes in
  // UTF-8 can count as one.
  std::u16string full = Utf8ToUtf16(folder->second + "\\" + record.Name);
  // A cut path would name another file.
  if (full.size() > kMaxPathUnits) return {};
  return full;
}

}  // namespace zv
