// The shortcuts known to lead to no program, kept in the SQLite file badlnk.dat of the data folder so that later
// scans, in this run and later runs, skip them without opening them. Paths are kept as UTF-8, so every path
// has a key of its own. Any thread may use the list: each operation holds the list's lock for its whole run.
#pragma once

#include "service/sqlite_database.h"

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace zv {

class BadShortcutList {
 public:
  explicit BadShortcutList(std::string databasePath);

  bool IsBadShortcut(std::u16string_view path);
  void AddBadShortcut(std::u16string_view path);
  bool IsBadShortcutListEmpty();
  // Writes every path into the file and closes it; the next operation opens and reads it again. A database
  // failure leaves the file as it was: the paths it misses are only found again by the next scan.
  void SaveBadShortcuts();

 private:
  // Opens the file and reads its paths once per open; called with the lock held.
  void OpenBadShortcuts();

  std::mutex m_lock;
  const std::string m_databasePath;
  CppSQLite3DB m_database;
  std::set<std::string> m_paths;  // UTF-8
};

// The process's list over badlnk.dat in the data folder.
BadShortcutList& ProcessBadShortcuts();

}  // namespace zv
