// Fakes of what the statistics database takes from elsewhere, and a fixture that opens it in a temporary
// data folder.
#pragma once

#include "service/sqlite_exception.h"
#include "service/stat_database.h"
#include "service/stat_services.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zvtest {

// refuse: every wait gives up as the real lock's does when another program holds the mutex too long.
class FakeStatLock : public zv::IStatLock {
 public:
  // A refused lock throws before anything is counted, so depth and taken stay as they were and no
  // Unlock is owed. The exception carries SQLITE_BUSY, the code SQLite itself gives for a locked
  // database file, so a caller's handling of a busy database meets both cases alike.
  void Lock() override {
    if (refuse) throw CppSQLite3Exception(SQLITE_BUSY, "STAT_ZENVARO_MUTEX not taken");
    ++depth;
    ++taken;
  }
  void Unlock() override {
    // A fatal assertion leaves this function at once, so an Unlock without a Lock fails the test
    // and depth stays at 0 instead of going negative.
    ASSERT_GT(depth, 0);
    --depth;
  }
  int depth = 0;
  // Counts the locks that succeeded and never goes down, unlike depth, so a test can compare it
  // before and after a call.
  int taken = 0;
  bool refuse = false;
};

class FakeClock : public zv::ITickClock {
 public:
  ULONGLONG TickCount64() override { return now; }
  // Stands still until a test assigns it, so no result depends on how long the test takes.
  ULONGLONG now = 100000;
};

class FakeDataFolder : public zv::IDataFolder {
 public:
  std::string Path() override { return dir.path(); }
  // Asks count() first because operator[] would add an empty entry for a key that was merely
  // looked up.
  std::string GetSettingText(const char* key) override { return settings.count(key) ? settings[key] : ""; }
  int GetSettingInt(const char* key, int defaultValue, int lowest) override {
    // A value below the lowest is replaced by the default, not raised to the limit: with a default
    // of 60 and a lowest of 1, "0" gives 60. std::stoi throws on text that does not start with a
    // number, so tests have to store numbers here.
    return settings.count(key) && std::stoi(settings[key]) >= lowest ? std::stoi(settings[key]) : defaultValue;
  }
  bool ReadTextLines(const char* name, std::vector<std::u16string>* lines) override {
    // A name without an entry fails and leaves the caller's lines alone; an entry with no lines
    // succeeds and empties them.
    if (!files.count(name)) return false;
    *lines = files[name];
    return true;
  }
  TempDir dir{"data"};
  std::map<std::string, std::string> settings;
  std::map<std::string, std::vector<std::u16string>> files;
};

// Paths listed in longNames have a long form; upper case is ASCII only.
class FakePathNames : public zv::IPathNames {
 public:
  bool GetLongPathName(std::string* path) override {
    // The match is exact, including case, and a path without an entry stays unchanged.
    auto it = longNames.find(*path);
    if (it == longNames.end()) return false;
    *path = it->second;
    return true;
  }
  bool GetLongPathName(std::u16string* path) override {
    auto it = longWideNames.find(*path);
    if (it == longWideNames.end()) return false;
    *path = it->second;
    return true;
  }
  void MakeUpper(std::string* text) override {
    // 32 is the distance between the two ASCII cases: 'a' is 97 and becomes 'A', 65. Bytes of
    // multi-byte UTF-8 characters lie outside a to z and pass through unchanged.
    for (char& c : *text) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  }
  void MakeUpper(std::u16string* text) override {
    for (char16_t& c : *text) c = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  }
  std::map<std::string, std::string> longNames;
  // Separate from longNames: a test whose code uses both string types has to fill both maps.
  std::map<std::u16string, std::u16string> longWideNames;
};

class FakeProcessNames : public zv::IProcessNames {
 public:
  bool TryGetProcessName(ULONG processId, zv::DioProcessName* reply) override {
    // Counted before the lookup, so requests for unknown processes count too. GetProcessModulePath
    // does not add to it.
    ++requests;
    auto it = images.find(processId);
    if (it == images.end()) return false;
    // Copies the characters of the name and no terminator, so where the name ends depends on what
    // the reply held before. The image must fit into ImagePath.
    std::copy_n(it->second.data(), it->second.size(), reply->ImagePath);
    return true;
  }
  bool GetProcessModulePath(ULONG processId, std::string* path) override {
    auto it = modules.find(processId);
    if (it == modules.end()) return false;
    *path = it->second;
    return true;
  }
  std::map<ULONG, std::u16string> images;
  std::map<ULONG, std::string> modules;
  int requests = 0;
};

class FakeLayoutFile : public zv::ILayoutFile {
 public:
  bool ReadLines(std::vector<std::u16string>* out) override {
    // present = false stands for a file that cannot be read; empty lines with present = true are a
    // readable file without content.
    if (!present) return false;
    *out = lines;
    return true;
  }
  bool QueryFile(const std::u16string& path, zv::LayoutFileInfo* info) override {
    auto it = files.find(path);
    if (it == files.end()) return false;
    *info = it->second;
    return true;
  }
  bool present = true;
  std::vector<std::u16string> lines;
  std::map<std::u16string, zv::LayoutFileInfo> files;
};

class FakeEventLog : public zv::IStatEventLog {
 public:
  void DatabaseReplaced(const std::string& path, int errorCode, const std::string&) override {
    replaced.push_back(path);
    codes.push_back(errorCode);
  }
  void PagesKept(const std::string& path, int errorCode, const std::string&) override {
    pagesKept.push_back(path);
    codes.push_back(errorCode);
  }
  std::vector<std::string> replaced;
  std::vector<std::string> pagesKept;
  // Shared by both kinds of report, in the order they came. An index into it matches replaced or
  // pagesKept only while a test causes just one kind.
  std::vector<int> codes;
};

inline zv::DioJornalRecord JournalRecord(const std::u16string& fullName, ULONG application, ULONG fileSize,
                                     ULONG readCount, ULONG readBytes) {
  zv::DioJornalRecord r{};
  // The record starts out zeroed and at most DIO_PATH_CHARS - 1 characters are copied, so a longer
  // name is cut and still ends in a zero.
  std::copy_n(fullName.data(), std::min<std::size_t>(fullName.size(), zv::DIO_PATH_CHARS - 1), r.FullName);
  // The field holds a process id in a record from the driver and an application id once the
  // journal buffer has converted it; the caller picks which of the two it is building.
  r.ProcessId = application;
  r.FileSize = fileSize;
  r.ReadCount = readCount;
  r.ReadBytes = readBytes;
  // Fixed values from here on; a test that must tell which of two merged records a value came from
  // overrides them in one record.
  r.LastWriteTime = 1000;
  r.FileId = 77;
  r.NameHash = 5;
  r.FirstReadOrder = 10;
  return r;
}

class StatDatabaseTest : public ::testing::Test {
 protected:
  zv::StatDatabaseServices Services() {
    // A test can change a fake after Open, such as lock.refuse, and the open database follows it.
    // The database must therefore be gone before the fixture's members are.
    return {lock, clock, folder, names, &processes, &layout, &events};
  }
  std::unique_ptr<zv::CStatDatabase> Open(bool readOnly = false) {
    return std::make_unique<zv::CStatDatabase>(readOnly, Services());
  }
  std::string DbPath() const { return folder.dir / "filestat.dat"; }
  // Builds a database file by hand before the class opens it.
  void Prepare(const char* sql) {
    // Closes when the function returns, so this connection no longer holds the file when the class
    // opens it.
    CppSQLite3DB db;
    db.open(DbPath().c_str(), false);
    db.execDML(sql);
  }
  // The rows of a query as "a|b|c" lines.
  static std::vector<std::string> Select(CppSQLite3DB& db, const std::string& sql) {
    std::vector<std::string> rows;
    // The query already stands on its first row after execQuery, so the loop tests for the end
    // before it steps on.
    for (CppSQLite3Query q = db.execQuery(sql.c_str()); !q.eof(); q.nextRow()) {
      std::string row;
      // A null field reads NULL and an empty text reads as nothing: the row 1, '', null becomes
      // "1||NULL".
      for (int i = 0; i < q.numFields(); ++i) row += (i ? "|" : "") + std::string(q.getStringField(i, "NULL"));
      rows.push_back(row);
    }
    return rows;
  }

  FakeStatLock lock;
  FakeClock clock;
  FakeDataFolder folder;
  FakePathNames names;
  FakeProcessNames processes;
  FakeLayoutFile layout;
  FakeEventLog events;
};

}  // namespace zvtest
