/*
 * Runs the SQLite wrappers against real files in temporary folders: queries and their field
 * getters, prepared and kept statements, %Q formatting, opening, and the way failures are thrown.
 * The SqliteAccess tests begin with the fixture's open connection and an empty people table, while
 * the tests of opening make files of their own. A query stands on its first row as soon as it is
 * made, and nextRow moves it on until eof. Failures arrive as CppSQLite3Exception, and ThrownCode
 * hands back the code to compare with SQLite's constants.
 */
#include "service/sqlite_buffer.h"
#include "service/sqlite_database.h"
#include "service/sqlite_exception.h"
#include "service/tests/sqlite_test_support.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>

using SqliteAccess = SqliteFileTest;

TEST_F(SqliteAccess, QueriesReadFieldsByIndexAndNameWithNullDefaults) {
  EXPECT_EQ(db.execDML("insert into people(name, born) values ('Ada', 1815);"), 1);
  EXPECT_EQ(db.lastRowId(), 1);
  // The NULL name exercises the getters' defaults, and 5000000000 does not fit in 32 bits, so it
  // has to come back through getInt64Field.
  db.execDML("insert into people(name, born) values (NULL, 5000000000);");
  EXPECT_EQ(db.lastRowId(), 2);
  // execDML returns the number of rows changed, here both: 1815 becomes 1816 and 5000000000
  // becomes 5000000001.
  EXPECT_EQ(db.execDML("update people set born = born + 1;"), 2);

  CppSQLite3Query q = db.execQuery("select * from people order by id;");
  ASSERT_FALSE(q.eof());
  EXPECT_EQ(q.numFields(), 3);
  EXPECT_STREQ(q.getStringField("name"), "Ada");
  EXPECT_STREQ(q.getStringField(1), "Ada");
  EXPECT_EQ(q.getIntField("born"), 1816);
  q.nextRow();
  ASSERT_FALSE(q.eof());
  // A default is returned when the field is NULL, for texts and integers alike.
  EXPECT_STREQ(q.getStringField("name", "none"), "none");
  EXPECT_EQ(q.getIntField("name", -7), -7);
  EXPECT_EQ(q.getInt64Field("born"), 5000000001LL);
  q.nextRow();
  EXPECT_TRUE(q.eof());
}

TEST_F(SqliteAccess, SeveralQueriesOpenAtOnceAndAssignmentMovesTheResult) {
  db.execDML("insert into people(name) values ('a'); insert into people(name) values ('b');");
  CppSQLite3Query outer = db.execQuery("select name from people order by id;");
  CppSQLite3Query inner = db.execQuery("select count(*) from people;");
  EXPECT_STREQ(outer.getStringField(0), "a");
  EXPECT_EQ(inner.getIntField(0), 2);

  // The move drops inner's own result and takes over outer's at its current row, so "a" is still
  // readable without another step. outer is left empty and reports eof.
  inner = std::move(outer);
  EXPECT_TRUE(outer.eof());
  EXPECT_STREQ(inner.getStringField(0), "a");
  inner.nextRow();
  EXPECT_STREQ(inner.getStringField(0), "b");
  // A finalized query answers eof with true instead of throwing.
  inner.finalize();
  EXPECT_TRUE(inner.eof());
}

TEST_F(SqliteAccess, HasTableAndQueryInt) {
  EXPECT_TRUE(db.hasTable("people"));
  EXPECT_FALSE(db.hasTable("nobody"));
  // The name has to be matched as plain text. Pasted between quotes in the lookup it would add or
  // '1'='1', which holds for every row, and the answer would wrongly be true.
  EXPECT_FALSE(db.hasTable("people' or '1'='1"));
  EXPECT_EQ(Count("people"), 0);
  // queryInt needs a row. count(*) gives one even for an empty table, hence the 0 above, but
  // selecting id from it gives none and throws.
  EXPECT_EQ(ThrownCode([&] { db.queryInt("select id from people;"); }), SQLITE_ERROR);
}

TEST_F(SqliteAccess, StatementsRunAgainWithNewBindings) {
  db.execDML("insert into people(id, name) values (7, 'seven'); insert into people(id, name) values (9, 'nine');");
  CppSQLite3Statement stmt = db.prepare("select name from people where id = ?;");
  stmt.bind(1, 7);
  {
    CppSQLite3Query q = stmt.execQuery();
    ASSERT_FALSE(q.eof());
    EXPECT_STREQ(q.getStringField(0), "seven");
  }
  // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
  // comes before the bind.
  stmt.reset();
  stmt.bind(1, 9);
  CppSQLite3Query q = stmt.execQuery();
  EXPECT_STREQ(q.getStringField(0), "nine");
  stmt.reset();
  stmt.bind(1, 8);
  // No row has id 8, so the query is at eof from the start; that is no error.
  EXPECT_TRUE(stmt.execQuery().eof());

  // Placeholders count from 1 and this statement has one, so index 2 is out of range.
  EXPECT_EQ(ThrownCode([&] { stmt.bind(2, 1); }), SQLITE_RANGE);
}

TEST_F(SqliteAccess, QueryOutlivesItsStatement) {
  db.execDML("insert into people(id, name) values (1, 'one');");
  CppSQLite3Query q;
  {
    CppSQLite3Statement stmt = db.prepare("select name from people where id = ?;");
    stmt.bind(1, 1);
    // The query has to keep the prepared statement alive by itself, because stmt is destroyed at
    // the end of this block and the row is read after it.
    q = stmt.execQuery();
  }
  EXPECT_STREQ(q.getStringField(0), "one");
}

TEST_F(SqliteAccess, StatementsBindTextsAndWideIntegersExactly) {
  CppSQLite3Statement insert = db.prepare("insert into people(name, born) values (?, ?);");
  // The smallest 64-bit integer is written as a subtraction because its digits without the sign
  // don't fit in long long. The view of "cut here" is three characters long with no terminator
  // after them, so the length must be obeyed.
  const struct {
    std::string_view name;
    std::int64_t born;
    const char* stored;  // quote() of both columns
  } cases[] = {
      {"x'); drop table people; --", 5000000000LL, "'x''); drop table people; --'|5000000000"},
      {"Zo\xC3\xAB %Q %d ?", -9223372036854775807LL - 1, "'Zo\xC3\xAB %Q %d ?'|-9223372036854775808"},
      {std::string_view(), 0, "''|0"},  // an empty text, not NULL
      {std::string_view("cut here", 3), -1, "'cut'|-1"},
  };
  for (const auto& c : cases) {
    insert.bind(1, c.name);
    insert.bind(2, c.born);
    EXPECT_EQ(insert.execDML(), 1);
    // Descending ids put the row just inserted first. quote() doubles inner quotes and writes NULL
    // without any, so '' proves that an empty text was stored.
    CppSQLite3Query q = db.execQuery("select quote(name) || '|' || quote(born) from people order by id desc;");
    EXPECT_STREQ(q.getStringField(0), c.stored);
  }
  EXPECT_EQ(Count("people"), 4);
  EXPECT_TRUE(db.hasTable("people"));

  CppSQLite3Statement update = db.prepare("update people set born = ? where born < ?;");
  update.bind(1, std::int64_t{7});
  update.bind(2, 0);
  // Of 5000000000, the smallest integer, 0 and -1, two lie below 0 and become 7. With the limit at
  // 8, the two sevens and the 0 match, which makes three.
  EXPECT_EQ(update.execDML(), 2);
  update.bind(2, 8);  // runnable again without a reset, the other binding kept
  EXPECT_EQ(update.execDML(), 3);
}

TEST_F(SqliteAccess, KeptStatementsArePreparedOncePerConnection) {
  const char* sql = "insert into people(id, name) values (?, 'kept');";
  CppSQLite3Statement& insert = db.keptStatement(sql);
  // The std::string is a copy at another address, so getting the same statement back shows that
  // the lookup goes by text, not by pointer.
  EXPECT_EQ(&db.keptStatement(std::string(sql)), &insert);
  EXPECT_NE(&db.keptStatement("select 1;"), &insert);
  // The reference must survive the addition of another kept statement, since callers hold on to
  // it.
  insert.bind(1, 1);
  insert.execDML();
  // A failed run leaves the statement ready for the next one.
  EXPECT_EQ(ThrownCode([&] { insert.execDML(); }), SQLITE_CONSTRAINT);
  insert.bind(1, 2);
  insert.execDML();
  EXPECT_EQ(Count("people"), 2);

  // Another file: the statements of the closed connection are not used on it.
  zvtest::TempDir other{"sqlite"};
  // Opening another file ends the old connection, so insert must not be used from here on.
  db.open((other / "other.db").c_str(), false);
  // The error shows that the text was prepared afresh: the new file has no people table yet, and a
  // statement left from the old connection would not have been checked against it.
  EXPECT_EQ(ThrownCode([&] { db.keptStatement(sql); }), SQLITE_ERROR);  // no such table there
  db.execDML("create table people(id integer primary key, name text);");
  CppSQLite3Statement& again = db.keptStatement(sql);
  again.bind(1, 1);
  again.execDML();
  EXPECT_EQ(Count("people"), 1);
  db.close();
  EXPECT_EQ(ThrownCode([&] { db.keptStatement(sql); }), SQLITE_MISUSE);
}

TEST_F(SqliteAccess, PercentQQuotesHostileTextExactly) {
  const char* hostile[] = {
      "O'Brien",
      "x'); drop table people; --",
      "\"double\" and 'single' ''",
      "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC % %Q %d",
  };
  // One buffer serves all the calls and holds the text formatted last, so each result is used
  // before the next format.
  CppSQLite3Buffer sql;
  for (const char* text : hostile) {
    // %Q adds the outer quotes itself and doubles inner ones, O'Brien becoming 'O''Brien', so the
    // template must not put quotes around it.
    db.execDML(sql.format("insert into people(name) values (%Q);", text));
    CppSQLite3Query q = db.execQuery(sql.format("select name from people where name = %Q;", text));
    ASSERT_FALSE(q.eof()) << text;
    EXPECT_STREQ(q.getStringField(0), text);
  }
  EXPECT_TRUE(db.hasTable("people"));
  EXPECT_EQ(Count("people"), 4);

  // A null pointer becomes the bare word NULL, not a quoted text.
  EXPECT_STREQ(sql.format("%Q", static_cast<const char*>(nullptr)), "NULL");
  EXPECT_STREQ(sql.format("%Q,%d,%lld", "it's", -3, 1LL << 40), "'it''s',-3,1099511627776");
  EXPECT_STREQ(static_cast<const char*>(sql), "'it''s',-3,1099511627776");
}

TEST_F(SqliteAccess, FailuresThrowCodeAndText) {
  std::string message;
  EXPECT_EQ(ThrownCode([&] { db.execDML("selec nothing;"); }, &message), SQLITE_ERROR);
  EXPECT_NE(message.find("syntax error"), std::string::npos) << message;
  EXPECT_EQ(ThrownCode([&] { db.execQuery("select * from missing;"); }, &message), SQLITE_ERROR);
  EXPECT_NE(message.find("no such table: missing"), std::string::npos) << message;
  EXPECT_EQ(ThrownCode([&] { db.prepare("select ? from"); }), SQLITE_ERROR);
  // The statements of one string run in turn, each committing by itself, so the first insert stays
  // when the second fails on the same id. The query below reads that row.
  EXPECT_EQ(ThrownCode([&] { db.execDML("insert into people(id) values (1); insert into people(id) values (1);"); },
                       &message),
            SQLITE_CONSTRAINT);

  CppSQLite3Query q = db.execQuery("select id from people;");
  EXPECT_EQ(ThrownCode([&] { q.getIntField("nope"); }), SQLITE_RANGE);
  EXPECT_EQ(ThrownCode([&] { q.getIntField(5); }), SQLITE_RANGE);
  // The single row is now behind, and reading a field at eof throws instead of returning some
  // value.
  q.nextRow();
  EXPECT_EQ(ThrownCode([&] { q.getIntField(0); }), SQLITE_MISUSE);

  db.close();
  EXPECT_FALSE(db.isInitialized());
  EXPECT_EQ(ThrownCode([&] { db.execDML("select 1;"); }), SQLITE_MISUSE);
}

TEST(SqliteOpen, FailuresOfOpenThrow) {
  zvtest::TempDir dir{"sqlite"};
  CppSQLite3DB db;
  // Opening for reading does not create a missing file; opening for writing creates the file but
  // not the folders above it, so the second path fails as well.
  EXPECT_EQ(ThrownCode([&] { db.open((dir / "missing.db").c_str(), true); }), SQLITE_CANTOPEN);
  EXPECT_FALSE(db.isInitialized());
  EXPECT_EQ(ThrownCode([&] { db.open((dir / "no/such/folder/x.db").c_str(), false); }), SQLITE_CANTOPEN);

  // SQLite looks at the header only when it first needs the file, so open succeeds on these 4096
  // letters and the first query reports that it is no database.
  std::ofstream(dir / "foreign.db") << std::string(4096, 'z');
  db.open((dir / "foreign.db").c_str(), false);
  EXPECT_EQ(ThrownCode([&] { db.hasTable("version"); }), SQLITE_NOTADB);
}

TEST(SqliteOpen, ReadOnlyOpenRefusesWrites) {
  zvtest::TempDir dir{"sqlite"};
  const std::string path = dir / "ro.db";
  {
    CppSQLite3DB writer;
    writer.open(path.c_str(), false);
    writer.execDML("create table t(x integer); insert into t values (1);");
  }
  CppSQLite3DB reader;
  reader.open(path.c_str(), true);
  EXPECT_TRUE(reader.isInitialized());
  EXPECT_EQ(reader.queryInt("select x from t;"), 1);
  EXPECT_EQ(ThrownCode([&] { reader.execDML("insert into t values (2);"); }), SQLITE_READONLY);
}

TEST_F(SqliteAccess, WaitsForAnotherConnectionAreBounded) {
  EXPECT_EQ(db.queryInt("PRAGMA busy_timeout;"), CppSQLite3DB::kBusyTimeoutMs);
  // The wait is cut to 20 ms so that the expected SQLITE_BUSY comes quickly.
  db.execDML("PRAGMA busy_timeout = 20;");

  CppSQLite3DB other;
  other.open(path.c_str(), false);
  // The exclusive lock keeps out writers on other connections until the rollback, after which the
  // same insert succeeds. The count of 1 shows that the refused one left nothing.
  other.execDML("begin exclusive transaction;");
  EXPECT_EQ(ThrownCode([&] { db.execDML("insert into people(name) values ('late');"); }), SQLITE_BUSY);
  other.execDML("rollback;");
  db.execDML("insert into people(name) values ('late');");
  EXPECT_EQ(Count("people"), 1);
}

TEST(SqliteException, CodeNames) {
  // SQLITE_IOERR_READ is an extended code, 266, with the primary code in its low byte: 266 - 256 =
  // 10, SQLITE_IOERR. 999 has no name either way, as its low byte, 231, is no result code.
  const struct { int code; const char* name; } cases[] = {
      {SQLITE_OK, "SQLITE_OK"},         {SQLITE_ERROR, "SQLITE_ERROR"},
      {SQLITE_BUSY, "SQLITE_BUSY"},     {SQLITE_CONSTRAINT, "SQLITE_CONSTRAINT"},
      {SQLITE_NOTADB, "SQLITE_NOTADB"}, {SQLITE_IOERR_READ, "SQLITE_IOERR"},
      {SQLITE_DONE, "SQLITE_DONE"},     {999, "UNKNOWN_ERROR"},
  };
  for (const auto& c : cases) EXPECT_STREQ(CppSQLite3Exception::errorCodeAsString(c.code), c.name) << c.code;

  const CppSQLite3Exception e(SQLITE_FULL, "disk is full");
  EXPECT_EQ(e.errorCode(), SQLITE_FULL);
  EXPECT_STREQ(e.errorMessage(), "disk is full");
}
