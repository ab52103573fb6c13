/*
 * Opens one SQLite connection, runs SQL on it and hands out queries and statements that share
 * ownership of their compiled statement. Whatever runs SQL fetches the connection through Checked,
 * which throws while none is open. Compiled statements go to the caller or, for keptStatement,
 * stay in a map that close empties before it lets go of the connection.
 */
#include "service/sqlite_database.h"

#include "platform/base/utf.h"
#include "platform/win32/path_resolve.h"
#include "service/sqlite_buffer.h"
#include "service/sqlite_exception.h"
#include "service/sqlite_throw.h"

#include <sqlite3.h>

#include <memory>
#include <string>

namespace {

// flags: SQLITE_PREPARE_PERSISTENT for a statement that lives as long as the connection.
std::shared_ptr<sqlite3_stmt> Prepare(sqlite3* db, std::string_view sql, unsigned flags = 0) {
  // Only the first statement of sql is compiled. Text that holds nothing but blanks or comments
  // gives SQLITE_OK with a null statement, hence the second check.
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), flags, &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    ThrowSqliteError(db, rc);
  }
  if (!stmt) ThrowSqliteError(SQLITE_MISUSE, "no statement in SQL text");
  return std::shared_ptr<sqlite3_stmt>(stmt, sqlite3_finalize);
}

}  // namespace

CppSQLite3DB::~CppSQLite3DB() { close(); }

void CppSQLite3DB::open(const char* path, bool readOnly) {
  close();
  DWORD error = 0;
  const auto posixPath = zv::win32::ResolvePath(zv::Utf8ToUtf16(path), &error);
  if (!posixPath) ThrowSqliteError(SQLITE_CANTOPEN, (std::string("cannot resolve path ") + path).c_str());
  // A writer runs as root: it never writes through a link.
  const int flags =
      readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(posixPath->c_str(), &db, flags, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // The stored statements quote their literal texts with double quotes.
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 1, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 1, nullptr);
  if (rc != SQLITE_OK) {
    // The text belongs to the connection, so it is copied before the close. Without a connection
    // object the text comes from the code alone.
    CppSQLite3Exception failure(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    throw failure;
  }
  // Set only after every option was accepted, so a failed open leaves the object closed.
  m_db = db;
}

void CppSQLite3DB::close() {
  // References returned by keptStatement end here. A later open must not find statements compiled
  // for the old connection.
  m_keptStatements.clear();
  // Queries and statements still alive keep the connection until they are released.
  if (m_db) sqlite3_close_v2(m_db);
  m_db = nullptr;
}

void CppSQLite3DB::setBusyTimeout(int milliseconds) {
  const int rc = sqlite3_busy_timeout(Checked(), milliseconds);
  if (rc != SQLITE_OK) ThrowSqliteError(m_db, rc);
}

sqlite3* CppSQLite3DB::Checked() const {
  if (!m_db) ThrowSqliteError(SQLITE_MISUSE, "database is not open");
  return m_db;
}

std::int32_t CppSQLite3DB::execDML(const char* sql) {
  sqlite3* db = Checked();
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    CppSQLite3Exception failure(rc, message ? message : sqlite3_errmsg(db));
    sqlite3_free(message);
    throw failure;
  }
  return sqlite3_changes(db);
}

CppSQLite3Query CppSQLite3DB::execQuery(const char* sql) {
  sqlite3* db = Checked();
  auto stmt = Prepare(db, sql);
  // The first step runs here, so its errors surface in this call and the query starts on a row or
  // at eof.
  const int rc = sqlite3_step(stmt.get());
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) ThrowSqliteError(db, rc);
  return CppSQLite3Query(db, std::move(stmt), rc, true);
}

std::int64_t CppSQLite3DB::lastRowId() const { return sqlite3_last_insert_rowid(Checked()); }

std::int64_t CppSQLite3DB::totalChanges() const { return sqlite3_total_changes64(Checked()); }

bool CppSQLite3DB::hasTable(const char* name) {
  CppSQLite3Buffer sql;
  sql.format("select count(*) from sqlite_master where type='table' and name=%Q;", name);
  // count(*) gives a row even without a match, so a missing table reads as 0 and does not trip
  // queryInt's check for no rows.
  return queryInt(sql) > 0;
}

std::int32_t CppSQLite3DB::queryInt(const char* sql) {
  CppSQLite3Query query = execQuery(sql);
  if (query.eof() || query.numFields() < 1) ThrowSqliteError(SQLITE_ERROR, "query returned no value");
  return query.getIntField(0);
}

CppSQLite3Statement CppSQLite3DB::prepare(const char* sql) {
  sqlite3* db = Checked();
  return CppSQLite3Statement(db, Prepare(db, sql));
}

CppSQLite3Statement& CppSQLite3DB::keptStatement(std::string_view sql) {
  // The key is the exact text: one more blank makes a second statement.
  if (auto kept = m_keptStatements.find(sql); kept != m_keptStatements.end()) return kept->second;
  sqlite3* db = Checked();
  CppSQLite3Statement statement(db, Prepare(db, sql, SQLITE_PREPARE_PERSISTENT));
  // A map does not move its elements when others are added, so the reference holds until close.
  return m_keptStatements.emplace(std::string(sql), std::move(statement)).first->second;
}
