// A prepared statement with ? parameters: bind, run, reset, run again.
#pragma once

#include "service/sqlite_query.h"

#include <cstdint>
#include <memory>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

class CppSQLite3Statement {
 public:
  CppSQLite3Statement(sqlite3* db, std::shared_ptr<sqlite3_stmt> stmt);
  CppSQLite3Statement(CppSQLite3Statement&&) noexcept = default;
  CppSQLite3Statement& operator=(CppSQLite3Statement&&) noexcept = default;

  // 1-based parameter index. A text is copied: it need not outlive the call.
  void bind(int param, std::int32_t value);
  void bind(int param, std::int64_t value);
  void bind(int param, std::string_view text);
  // The rows; the query shares the statement, so it stays usable after the statement object is gone.
  CppSQLite3Query execQuery();
  // Runs a statement that returns no rows and makes it runnable again; the rows it changed.
  std::int32_t execDML();
  // Runnable again; the next bind replaces the old value.
  void reset();

 private:
  // SQLITE_ROW or SQLITE_DONE; a failure resets the statement and throws.
  int Step();

  sqlite3* m_db;
  std::shared_ptr<sqlite3_stmt> m_stmt;
};
