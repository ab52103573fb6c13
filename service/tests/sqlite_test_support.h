// A database file in a fresh temporary folder, opened for writing, with a small table of people.
#pragma once

#include "service/sqlite_database.h"
#include "service/sqlite_exception.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

class SqliteFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db.open(path.c_str(), false);
    db.execDML("create table people(id integer primary key, name text, born integer);");
  }

  int Count(const char* table) {
    return db.queryInt((std::string("select count(*) from ") + table + ";").c_str());
  }

  zvtest::TempDir dir{"sqlite"};
  std::string path = dir / "test.db";
  CppSQLite3DB db;
};

// The code of the CppSQLite3Exception that action throws; fails the test when it throws none.
inline int ThrownCode(const std::function<void()>& action, std::string* message = nullptr) {
  try {
    action();
  } catch (const CppSQLite3Exception& e) {
    if (message) *message = e.errorMessage();
    return e.errorCode();
  }
  ADD_FAILURE() << "no CppSQLite3Exception thrown";
  return -1;
}
