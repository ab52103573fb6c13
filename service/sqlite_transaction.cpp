#include "service/sqlite_transaction.h"

#include "service/sqlite_database.h"
#include "service/sqlite_exception.h"

#include <exception>

CTransaction::CTransaction(CppSQLite3DB& db) : m_db(db), m_uncaught(std::uncaught_exceptions()) {
  // Immediate: the write lock is taken (within the busy timeout) before anything is read, so two writers
  // never deadlock on a read lock each.
  m_db.execDML("begin immediate transaction;");
}

CTransaction::~CTransaction() noexcept(false) {
  if (std::uncaught_exceptions() > m_uncaught) {
    try {
      m_db.execDML("rollback transaction;");
    } catch (const CppSQLite3Exception&) {
      // SQLite has rolled back by itself when it cannot go on.
    }
    return;
  }
  try {
    m_db.execDML("commit transaction;");
  } catch (const CppSQLite3Exception&) {
    try {
      m_db.execDML("rollback transaction;");
    } catch (const CppSQLite3Exception&) {
    }
    throw;
  }
}
