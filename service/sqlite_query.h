// The rows of one executed query, positioned on its current row. Several queries may be open at once.
#pragma once

#include <cstdint>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

class CppSQLite3Query {
 public:
  CppSQLite3Query() = default;
  // On a statement that has just been stepped once with result stepResult. When the query does not own the
  // statement (it belongs to a CppSQLite3Statement), finalize only resets it.
  CppSQLite3Query(sqlite3* db, std::shared_ptr<sqlite3_stmt> stmt, int stepResult, bool ownsStatement);
  ~CppSQLite3Query();
  CppSQLite3Query(CppSQLite3Query&& other) noexcept;
  // Moves the other query's result into this one and releases the one held before.
  CppSQLite3Query& operator=(CppSQLite3Query&& other) noexcept;
  CppSQLite3Query(const CppSQLite3Query&) = delete;
  CppSQLite3Query& operator=(const CppSQLite3Query&) = delete;

  bool eof() const { return m_eof; }
  void nextRow();
  void finalize();

  int numFields() const;
  int fieldIndex(const char* name) const;
  bool fieldIsNull(int column) const;

  // The default comes back for NULL. Reading a field without a current row, or a column that does not exist,
  // throws.
  std::int32_t getIntField(int column, std::int32_t nullValue = 0) const;
  std::int32_t getIntField(const char* name, std::int32_t nullValue = 0) const;
  std::int64_t getInt64Field(int column, std::int64_t nullValue = 0) const;
  std::int64_t getInt64Field(const char* name, std::int64_t nullValue = 0) const;
  // UTF-8, valid until the next step.
  const char* getStringField(int column, const char* nullValue = "") const;
  const char* getStringField(const char* name, const char* nullValue = "") const;

 private:
  sqlite3_stmt* CheckedRow(int column) const;

  sqlite3* m_db = nullptr;
  std::shared_ptr<sqlite3_stmt> m_stmt;
  bool m_eof = true;
  bool m_ownsStatement = false;
};
