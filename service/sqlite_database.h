// One connection to an SQLite 3 database file. Text is UTF-8; every failure throws CppSQLite3Exception.
#pragma once

#include "service/sqlite_query.h"
#include "service/sqlite_statement.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

struct sqlite3;

class CppSQLite3DB {
 public:
  // How long a statement waits for another connection's lock before it fails with SQLITE_BUSY.
  static constexpr int kBusyTimeoutMs = 5000;

  CppSQLite3DB() = default;
  virtual ~CppSQLite3DB();
  CppSQLite3DB(const CppSQLite3DB&) = delete;
  CppSQLite3DB& operator=(const CppSQLite3DB&) = delete;

  // path: UTF-8, a Windows path (through the volume map) or a POSIX path. readOnly false opens for reading
  // and writing and creates a missing file; true only reads and never creates.
  void open(const char* path, bool readOnly);
  void close();
  // Replaces kBusyTimeoutMs for this connection until it is closed.
  void setBusyTimeout(int milliseconds);
  bool isInitialized() const { return m_db != nullptr; }

  // Runs one or more statements; the rows changed by the last one.
  std::int32_t execDML(const char* sql);
  // The rows of the first statement of sql, positioned on the first.
  CppSQLite3Query execQuery(const char* sql);
  std::int64_t lastRowId() const;
  // Rows inserted, updated or deleted through this connection since it opened.
  std::int64_t totalChanges() const;

  virtual bool hasTable(const char* name);
  // The first column of the first row; a query without rows throws.
  virtual std::int32_t queryInt(const char* sql);
  virtual CppSQLite3Statement prepare(const char* sql);
  // The connection's own statement for this text, compiled at its first use and kept until the connection
  // closes: for statements run again and again. Every run binds all its parameters and ends its query
  // before the next run of the same text.
  CppSQLite3Statement& keptStatement(std::string_view sql);

 private:
  sqlite3* Checked() const;

  sqlite3* m_db = nullptr;
  std::map<std::string, CppSQLite3Statement, std::less<>> m_keptStatements;
};
