#include "controlpanel/bad_shortcuts.h"

#include "common/data_folder.h"
#include "platform/base/utf.h"
#include "service/sqlite_exception.h"
#include "service/sqlite_transaction.h"

namespace zv {

BadShortcutList::BadShortcutList(std::string databasePath) : m_databasePath(std::move(databasePath)) {}

void BadShortcutList::OpenBadShortcuts() {
  if (m_database.isInitialized()) return;
  try {
    m_database.open(m_databasePath.c_str(), false);
    m_database.execDML("create table IF NOT EXISTS shortcuts(iid integer primary key, path text unique);");
    m_database.execDML("CREATE INDEX IF NOT EXISTS shortcuts_index ON shortcuts (path);");
    CTransaction transaction(m_database);
    for (CppSQLite3Query rows = m_database.execQuery("select * from shortcuts;"); !rows.eof(); rows.nextRow())
      m_paths.insert(rows.getStringField("path"));
  } catch (const CppSQLite3Exception&) {
    // The set keeps what was read; a list that cannot be read only costs time at the next scan.
  }
}

bool BadShortcutList::IsBadShortcut(std::u16string_view path) {
  std::lock_guard lock(m_lock);
  OpenBadShortcuts();
  return m_paths.count(Utf16ToUtf8(path)) != 0;
}

void BadShortcutList::AddBadShortcut(std::u16string_view path) {
  std::lock_guard lock(m_lock);
  OpenBadShortcuts();
  m_paths.insert(Utf16ToUtf8(path));
}

bool BadShortcutList::IsBadShortcutListEmpty() {
  std::lock_guard lock(m_lock);
  OpenBadShortcuts();
  return m_paths.empty();
}

void BadShortcutList::SaveBadShortcuts() {
  std::lock_guard lock(m_lock);
  OpenBadShortcuts();
  try {
    if (m_database.isInitialized()) {
      CTransaction transaction(m_database);
      CppSQLite3Statement insert = m_database.prepare("insert or IGNORE into shortcuts(path) values(?);");
      for (const std::string& path : m_paths) {
        insert.bind(1, path);
        insert.execDML();
      }
    }
  } catch (const CppSQLite3Exception&) {
    // The rows of a failed transaction are rolled back; the set still holds them for the next save.
  }
  m_database.close();
}

BadShortcutList& ProcessBadShortcuts() {
  static BadShortcutList list(DataFilePath("badlnk.dat"));
  return list;
}

}  // namespace zv
