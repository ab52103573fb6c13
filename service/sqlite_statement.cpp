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

CppSQLite3Query CppSQLite3Statement::execQuery() {
  const int rc = sqlite3_step(m_stmt.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
    CppSQLite3Exception failure(rc, sqlite3_errmsg(m_db));
    sqlite3_reset(m_stmt.get());
    throw failure;
  }
  return CppSQLite3Query(m_db, m_stmt, rc, false);
}

void CppSQLite3Statement::reset() {
  // The result repeats the last step's failure, which that step already threw.
  sqlite3_reset(m_stmt.get());
}
