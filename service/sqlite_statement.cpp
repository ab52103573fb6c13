/*
 * Binds values to a compiled statement and runs it, either as a query that shares it or as a
 * change that resets it at once. After execQuery the statement can be bound again only when the
 * query was finalized or reset was called.
 */
#include "service/sqlite_statement.h"

#include "service/sqlite_exception.h"
#include "service/sqlite_throw.h"

#include <sqlite3.h>

#include <utility>

CppSQLite3Statement::CppSQLite3Statement(sqlite3* db, std::shared_ptr<sqlite3_stmt> stmt)
    : m_db(db), m_stmt(std::move(stmt)) {}

void CppSQLite3Statement::bind(int param, std::int32_t value) {
  const int rc = sqlite3_bind_int(m_stmt.get(), param, value);
  if (rc != SQLITE_OK) ThrowSqliteError(m_db, rc);
}

void CppSQLite3Statement::bind(int param, std::int64_t value) {
  const int rc = sqlite3_bind_int64(m_stmt.get(), param, value);
  if (rc != SQLITE_OK) ThrowSqliteError(m_db, rc);
}

void CppSQLite3Statement::bind(int param, std::string_view text) {
  // A null pointer would bind NULL, not an empty text.
  const char* data = text.data() ? text.data() : "";
  const int rc = sqlite3_bind_text64(m_stmt.get(), param, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) ThrowSqliteError(m_db, rc);
}

int CppSQLite3Statement::Step() {
  const int rc = sqlite3_step(m_stmt.get());
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
  CppSQLite3Exception failure(rc, sqlite3_errmsg(m_db));
  // Reset on failure too, so a caller that catches the exception can bind and run again.
  sqlite3_reset(m_stmt.get());
  throw failure;
}

CppSQLite3Query CppSQLite3Statement::execQuery() { return CppSQLite3Query(m_db, m_stmt, Step(), false); }

std::int32_t CppSQLite3Statement::execDML() {
  Step();
  // The bound values survive a reset: a parameter that is not bound again keeps its old value in
  // the next run.
  sqlite3_reset(m_stmt.get());
  return sqlite3_changes(m_db);
}

void CppSQLite3Statement::reset() {
  // The result repeats the last step's failure, which that step already threw.
  sqlite3_reset(m_stmt.get());
}
