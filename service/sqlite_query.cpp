/*
 * Walks the rows of a statement that was already stepped once, so a new query stands on its first
 * row or at eof. Reads by name find the index and then take the path by index, where CheckedRow
 * refuses a missing row or column before SQLite is asked for the value. The destructor and move
 * assignment release the statement through finalize.
 */
#include "service/sqlite_query.h"

#include "service/sqlite_throw.h"

#include <sqlite3.h>

#include <cstring>
#include <string>
#include <utility>

CppSQLite3Query::CppSQLite3Query(sqlite3* db, std::shared_ptr<sqlite3_stmt> stmt, int stepResult,
                                 bool ownsStatement)
    : m_db(db), m_stmt(std::move(stmt)), m_eof(stepResult == SQLITE_DONE), m_ownsStatement(ownsStatement) {}

CppSQLite3Query::~CppSQLite3Query() { finalize(); }

// The source is left at eof and without a statement, so its destructor resets nothing.
CppSQLite3Query::CppSQLite3Query(CppSQLite3Query&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)),
      m_stmt(std::move(other.m_stmt)),
      m_eof(std::exchange(other.m_eof, true)),
      m_ownsStatement(std::exchange(other.m_ownsStatement, false)) {}

CppSQLite3Query& CppSQLite3Query::operator=(CppSQLite3Query&& other) noexcept {
  // Without this check a self-assignment would release the very statement it should keep.
  if (this != &other) {
    finalize();
    m_db = std::exchange(other.m_db, nullptr);
    m_stmt = std::move(other.m_stmt);
    m_eof = std::exchange(other.m_eof, true);
    m_ownsStatement = std::exchange(other.m_ownsStatement, false);
  }
  return *this;
}

void CppSQLite3Query::finalize() {
  // A statement that belongs to a CppSQLite3Statement must be reset before it can be bound again;
  // an owned one is simply released.
  if (m_stmt && !m_ownsStatement) sqlite3_reset(m_stmt.get());
  m_stmt.reset();  // the last owner finalizes
  m_eof = true;
}

void CppSQLite3Query::nextRow() {
  if (!m_stmt) ThrowSqliteError(SQLITE_MISUSE, "query is finalized");
  // Callers test eof first: stepping a finished statement makes SQLite run it again from the
  // start.
  const int rc = sqlite3_step(m_stmt.get());
  if (rc == SQLITE_ROW) {
    m_eof = false;
  } else if (rc == SQLITE_DONE) {
    m_eof = true;
  } else {
    // Set before the throw, so that later field reads throw too instead of reading a failed row.
    m_eof = true;
    ThrowSqliteError(m_db, rc);
  }
}

int CppSQLite3Query::numFields() const { return m_stmt ? sqlite3_column_count(m_stmt.get()) : 0; }

// Upper and lower case count, and the first of several equal names wins.
int CppSQLite3Query::fieldIndex(const char* name) const {
  for (int i = 0; i < numFields(); ++i) {
    const char* column = sqlite3_column_name(m_stmt.get(), i);
    if (column && std::strcmp(column, name) == 0) return i;
  }
  ThrowSqliteError(SQLITE_RANGE, (std::string("no column named ") + name).c_str());
}

sqlite3_stmt* CppSQLite3Query::CheckedRow(int column) const {
  if (!m_stmt || m_eof) ThrowSqliteError(SQLITE_MISUSE, "query has no current row");
  if (column < 0 || column >= numFields()) ThrowSqliteError(SQLITE_RANGE, "field index out of range");
  return m_stmt.get();
}

bool CppSQLite3Query::fieldIsNull(int column) const {
  return sqlite3_column_type(CheckedRow(column), column) == SQLITE_NULL;
}

std::int32_t CppSQLite3Query::getIntField(int column, std::int32_t nullValue) const {
  // fieldIsNull has already checked row and column. SQLite keeps only the lower 32 bits of a
  // larger value: 4294967297 reads as 1, so such columns need getInt64Field.
  return fieldIsNull(column) ? nullValue : sqlite3_column_int(m_stmt.get(), column);
}

std::int32_t CppSQLite3Query::getIntField(const char* name, std::int32_t nullValue) const {
  return getIntField(fieldIndex(name), nullValue);
}

std::int64_t CppSQLite3Query::getInt64Field(int column, std::int64_t nullValue) const {
  return fieldIsNull(column) ? nullValue : sqlite3_column_int64(m_stmt.get(), column);
}

std::int64_t CppSQLite3Query::getInt64Field(const char* name, std::int64_t nullValue) const {
  return getInt64Field(fieldIndex(name), nullValue);
}

const char* CppSQLite3Query::getStringField(int column, const char* nullValue) const {
  if (fieldIsNull(column)) return nullValue;
  const unsigned char* text = sqlite3_column_text(m_stmt.get(), column);
  // NULL was ruled out above, so a null pointer is taken as a failed allocation.
  if (!text) ThrowSqliteError(m_db, SQLITE_NOMEM);
  return reinterpret_cast<const char*>(text);
}

const char* CppSQLite3Query::getStringField(const char* name, const char* nullValue) const {
  return getStringField(fieldIndex(name), nullValue);
}
