// A prepared statement with ? parameters: bind, run, reset, run again.
#pragma once

#include "service/sqlite_query.h"

#include <cstdint>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

class CppSQLite3Statement {
 public:
  CppSQLite3Statement(sqlite3* db, std::shared_ptr<sqlite3_stmt> stmt);
  CppSQLite3Statement(CppSQLite3Statement&&) noexcept = default;
  CppSQLite3Statement& operator=(CppSQLite3Statement&&) noexcept = default;

  // 1-based parameter index.
  void bind(int param, std::int32_t value);
  // The rows; the query shares the statement, so it stays usable after the statement object is gone.
  CppSQLite3Query execQuery();
  // Runnable again; the next bind replaces the old value.
  void reset();

 private:
  sqlite3* m_db;
  std::shared_ptr<sqlite3_stmt> m_stmt;
};
