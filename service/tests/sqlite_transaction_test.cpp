/*
 * Checks that CTransaction ties a batch of statements to a scope on one connection. Leaving the
 * scope normally commits, and leaving it by any exception rolls back. The commit can itself fail
 * and throw as the scope ends.
 */
#include "service/sqlite_transaction.h"
#include "service/tests/sqlite_test_support.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <stdexcept>

using SqliteTransaction = SqliteFileTest;

TEST_F(SqliteTransaction, LeavingTheScopeCommits) {
  {
    CTransaction t(db);
    db.execDML("insert into people(name) values ('a');");
    db.execDML("insert into people(name) values ('b');");
  }
  // A second connection sees only committed rows.
  CppSQLite3DB other;
  other.open(path.c_str(), true);
  EXPECT_EQ(other.queryInt("select count(*) from people;"), 2);
}

TEST_F(SqliteTransaction, AnExceptionInsideRollsBackTheWholeBatch) {
  db.execDML("insert into people(id, name) values (1, 'kept');");
  EXPECT_THROW(
      {
        CTransaction t(db);
        db.execDML("insert into people(name) values ('half');");
        db.execDML("insert into people(id) values (1);");  // constraint failure
      },
      CppSQLite3Exception);
  EXPECT_THROW(
      {
        CTransaction t(db);
        db.execDML("insert into people(name) values ('other');");
        throw std::runtime_error("not SQL");
      },
      std::runtime_error);
  EXPECT_EQ(Count("people"), 1);
  CTransaction again(db);  // no transaction was left open
}

TEST_F(SqliteTransaction, AFailedCommitRollsBackAndThrows) {
  db.execDML(
      "PRAGMA foreign_keys = ON;"
      "create table parent(id integer primary key);"
      "create table child(pid integer references parent(id) deferrable initially deferred);");
  const int code = ThrownCode([&] {
    CTransaction t(db);
    db.execDML("insert into people(name) values ('lost');");
    // No parent 42 exists, but the deferred check waits for the commit, so the exception comes
    // from t's destructor.
    db.execDML("insert into child(pid) values (42);");  // fails only at commit
  });
  EXPECT_EQ(code, SQLITE_CONSTRAINT);
  EXPECT_EQ(Count("people"), 0);
  EXPECT_EQ(Count("child"), 0);
  // SQLite keeps the transaction open after such a failed commit; without the rollback, this begin
  // would fail.
  CTransaction again(db);
}
