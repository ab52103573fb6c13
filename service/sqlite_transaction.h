// A transaction for one scope. Leaving the scope normally commits; leaving it by an exception rolls back, so a
// batch is stored whole or not at all. A failed commit rolls back and throws from the destructor.
#pragma once

class CppSQLite3DB;

class CTransaction {
 public:
  explicit CTransaction(CppSQLite3DB& db);
  ~CTransaction() noexcept(false);
  CTransaction(const CTransaction&) = delete;
  CTransaction& operator=(const CTransaction&) = delete;

 private:
  CppSQLite3DB& m_db;
  int m_uncaught;
};
