/*
 * Wraps the SQLite calls so that an error is carried along instead of being checked at each step.
 * A statement keeps the first error of its prepare or binds and returns it from Step, which lets
 * binds be chained; columns are read after Step gives SQLITE_ROW. A transaction begins in its
 * constructor and is rolled back by its destructor unless Commit succeeded.
 */
#include "platform/win32/registry_sqlite.h"

#include "platform/win32/error_codes.h"
#include "platform/win32/registry_hive.h"

#include <atomic>

namespace zv::win32 {

namespace {
std::atomic<void (*)()> g_commitHook{nullptr};
}

void SetRegistryCommitHook(void (*hook)()) { g_commitHook.store(hook); }

DWORD Win32ErrorFromSqlite(int rc) {
  // Extended result codes keep the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517,
  // and 517 & 0xFF is 5, SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return ERROR_SUCCESS;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_BUSY;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case SQLITE_FULL: return ERROR_DISK_FULL;
    case SQLITE_CANTOPEN: return ERROR_FILE_NOT_FOUND;
    default: return ERROR_REGISTRY_IO_FAILED;
  }
}

RegistryStatement::RegistryStatement(sqlite3* db, const char* sql) {
  m_rc = sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr);
}

RegistryStatement::~RegistryStatement() { sqlite3_finalize(m_stmt); }

RegistryStatement& RegistryStatement::Bind(std::int64_t value) {
  if (m_rc == SQLITE_OK) m_rc = sqlite3_bind_int64(m_stmt, m_next++, value);
  return *this;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's buffer need not live until Step.
RegistryStatement& RegistryStatement::Bind(const void* data, std::size_t size) {
  if (m_rc != SQLITE_OK) return *this;
  // A null pointer would bind SQL NULL; an empty name or value is an empty blob.
  m_rc = size == 0 ? sqlite3_bind_zeroblob(m_stmt, m_next++, 0)
                   : sqlite3_bind_blob64(m_stmt, m_next++, data, size, SQLITE_TRANSIENT);
  return *this;
}

int RegistryStatement::Step() { return m_rc == SQLITE_OK ? sqlite3_step(m_stmt) : m_rc; }

std::int64_t RegistryStatement::Int(int column) const { return sqlite3_column_int64(m_stmt, column); }

// The pointer is valid only until the next Step or the end of the statement, and is null for an
// empty blob.
const BYTE* RegistryStatement::Blob(int column) const {
  return static_cast<const BYTE*>(sqlite3_column_blob(m_stmt, column));
}

std::size_t RegistryStatement::BlobSize(int column) const {
  return static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column));
}

int RegistryExec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

RegistryTransaction::RegistryTransaction(sqlite3* db, Kind kind) : m_db(db), m_kind(kind) {
  // A writer takes the write lock at BEGIN, so it waits in the busy handler instead of failing later
  // when a read transaction would have to be upgraded.
  m_rc = RegistryExec(db, kind == Write ? "BEGIN IMMEDIATE" : "BEGIN");
  m_open = m_rc == SQLITE_OK;
}

RegistryTransaction::~RegistryTransaction() {
  if (m_open) RegistryExec(m_db, "ROLLBACK");
}

int RegistryTransaction::Commit() {
  if (m_kind == Write) {
    // The hook runs before COMMIT, while the transaction still holds the write lock.
    if (auto hook = g_commitHook.load()) hook();
  }
  const int rc = RegistryExec(m_db, "COMMIT");
  // After a failed COMMIT m_open stays set, so the destructor still rolls back.
  if (rc == SQLITE_OK) m_open = false;
  return rc;
}

}  // namespace zv::win32
