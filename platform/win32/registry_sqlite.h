// The registry's narrow use of SQLite: statements with bound parameters only, transactions that roll back
// unless committed, and SQLite result codes as Win32 errors.
#pragma once

#include "platform/base/win_types.h"

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

namespace zv::win32 {

DWORD Win32ErrorFromSqlite(int rc);

class RegistryStatement {
 public:
  RegistryStatement(sqlite3* db, const char* sql);
  ~RegistryStatement();
  RegistryStatement(const RegistryStatement&) = delete;
  RegistryStatement& operator=(const RegistryStatement&) = delete;

  // Each binder numbers its parameters from 1 in call order.
  RegistryStatement& Bind(std::int64_t value);
  RegistryStatement& Bind(const void* data, std::size_t size);
  RegistryStatement& Bind(std::u16string_view text) { return Bind(text.data(), text.size() * sizeof(char16_t)); }

  // SQLITE_ROW, SQLITE_DONE or an error; a statement that failed to prepare or bind returns that error.
  int Step();
  std::int64_t Int(int column) const;
  const BYTE* Blob(int column) const;
  std::size_t BlobSize(int column) const;

 private:
  sqlite3_stmt* m_stmt = nullptr;
  int m_rc = SQLITE_OK;
  int m_next = 1;
};

// Runs a statement without parameters or rows; the SQLite result code.
int RegistryExec(sqlite3* db, const char* sql);

class RegistryTransaction {
 public:
  enum Kind { Read, Write };
  RegistryTransaction(sqlite3* db, Kind kind);
  ~RegistryTransaction();
  RegistryTransaction(const RegistryTransaction&) = delete;
  RegistryTransaction& operator=(const RegistryTransaction&) = delete;

  // The result of BEGIN: SQLITE_OK when the transaction is open.
  int Begun() const { return m_rc; }
  int Commit();

 private:
  sqlite3* m_db;
  Kind m_kind;
  int m_rc;
  bool m_open;
};

}  // namespace zv::win32
