/*
 * Checks how folder paths, file names, program paths and process ids are turned into row ids, and
 * which lookups may add a row on a miss. The fixture's fake name and process services supply the
 * answers, and the count of requests shows whether an id was answered from memory. Within a test
 * the steps build on each other, since ids are given out in order of creation. An id of 0 stands
 * for both "not found" and the "unknown" row.
 */
#include "service/sqlite_buffer.h"
#include "service/sqlite_exception.h"
#include "service/tests/fake_stat_services.h"
#include "service/tests/sqlite_test_support.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using zvtest::StatDatabaseTest;
using Rows = std::vector<std::string>;

TEST_F(StatDatabaseTest, FolderAndFileLookups) {
  auto db = Open();
  // The flag decides whether a missing folder is added: without it the miss returns 0 and leaves
  // no row, so the next call can still get id 1.
  EXPECT_EQ(db->GetFolderId("C:\\X", false), 0);
  EXPECT_EQ(db->GetFolderId("C:\\X", true), 1);
  EXPECT_EQ(db->GetFolderId("C:\\X", false), 1);
  EXPECT_EQ(db->GetFolderId("unknown", false), 0);
  // The quotes are taken as part of the path, so the text matches no folder instead of matching
  // them all.
  EXPECT_EQ(db->GetFolderId("C:\\X' or '1'='1", false), 0);

  const auto record = zvtest::JournalRecord(u"C:\\X\\A.DLL", 3, 10, 1, 10);
  db->addRecords(&record, 1);
  EXPECT_EQ(db->GetFileId("C:\\X\\A.DLL", false), 1);
  // Unlike for folders, the flag adds no file row here; the count below stays at the one row made
  // by addRecords().
  EXPECT_EQ(db->GetFileId("C:\\X\\B.DLL", true), 0);
  EXPECT_EQ(db->GetFileId("C:\\Y\\A.DLL", false), 0);
  EXPECT_EQ(db->GetFileId("A.DLL", true), 0);
  EXPECT_EQ(Select(*db, "select count(*) from files;"), Rows{"1"});

  EXPECT_EQ(db->GetFolderPath(1), "C:\\X");
  zv::BestRecord best;
  best.FolderId = 1;
  best.Name = "A.DLL";
  EXPECT_EQ(db->GetFileFullPath(best), u"C:\\X\\A.DLL");
  best.Name = std::string(260, 'n');
  // A name too long for a path gives an empty result, while an unknown folder id throws.
  EXPECT_EQ(db->GetFileFullPath(best), u"");
  EXPECT_EQ(ThrownCode([&] { db->GetFolderPath(42); }), SQLITE_NOTFOUND);
}

TEST_F(StatDatabaseTest, ApplicationLookups) {
  names.longNames["C:\\PROGRA~1\\app.exe"] = "C:\\Program Files\\app.exe";
  auto db = Open();
  const struct {
    const char* program;
    const char* folder;
    const char* name;
  } cases[] = {
      {"C:\\PROGRA~1\\app.exe", "C:\\PROGRAM FILES", "APP.EXE"},         // long form, upper case
      {"C:\\gone\\tool.exe", "C:\\gone", "tool.exe"},                    // no long form: as it came
      {"unknown\\C:\\PROGRA~1\\app.exe", "C:\\PROGRAM FILES", "APP.EXE"},
      {"bare.exe", "unknown", "bare.exe"},
      {"unknown", "unknown", ""},                                         // no reading past the text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const int id = db->GetApplicationId(c.program, true);
    // The ids up to 2 are the seeded rows. Even "unknown" gets a row of its own here, with an
    // empty name.
    EXPECT_GT(id, 2);
    CppSQLite3Buffer sql;
    EXPECT_EQ(Select(*db, sql.format("select folders.path, name, weight from applications, folders "
                                     "where applications.iid = %d and folders.iid = applications.pid;",
                                     id)),
              Rows{std::string(c.folder) + "|" + c.name + "|10"});
    // The program's text goes through the same conversion again and must lead to the row just
    // made.
    EXPECT_EQ(db->GetApplicationId(c.program, false), id);
  }
  EXPECT_EQ(db->GetApplicationId("C:\\nowhere\\x.exe", false), 0);
  // A lookup that may not create leaves no folder row behind either.
  EXPECT_EQ(Select(*db, "select count(*) from folders where path = 'C:\\nowhere';"), Rows{"0"});
}

TEST_F(StatDatabaseTest, ProcessesMapToApplications) {
  processes.images[100] = u"C:\\apps\\one.exe";
  processes.images[200] = u"NOT_SUPPORTED";
  processes.modules[200] = "C:\\apps\\two.exe";
  processes.images[300] = u"NOT_SUPPORTED";
  processes.images[400] = u"";
  processes.images[600] = u"";
  processes.modules[600] = "/usr/bin/cat";  // outside every volume
  names.longNames["/usr/bin/cat"] = "/usr/bin/cat";  // it exists: its case stays, which names it on Linux
  auto db = Open();

  // Both ids map to the seeded "system" row without a request to the process service.
  EXPECT_EQ(db->ProcessToApplication(0), 1);
  EXPECT_EQ(db->ProcessToApplication(4), 1);
  EXPECT_EQ(processes.requests, 0);

  const int one = db->ProcessToApplication(100);
  const int two = db->ProcessToApplication(200);
  EXPECT_GT(one, 2);
  EXPECT_GT(two, one);
  EXPECT_EQ(Select(*db, "select name from applications where iid > 2 order by iid;"), (Rows{"one.exe", "two.exe"}));
  EXPECT_EQ(db->ProcessToApplication(300), 0);  // cannot be opened
  EXPECT_EQ(db->ProcessToApplication(400), 0);  // empty answer, the process gone
  EXPECT_EQ(db->ProcessToApplication(500), 0);  // failed request
  const int cat = db->ProcessToApplication(600);
  EXPECT_GT(cat, two);
  EXPECT_EQ(Select(*db, "select pid, name from applications where iid = " + std::to_string(cat) + ";"),
            Rows{"0|/usr/bin/cat"});
  EXPECT_EQ(db->GetApplicationId("unknown\\/usr/bin/cat", false), cat) << "as the statistics viewer asks for it";
  // One request each for 100, 200, 300, 400, 500 and 600; the fallback to the module name is not
  // counted.
  EXPECT_EQ(processes.requests, 6);

  // Known ids are answered from the map; failures are asked again.
  EXPECT_EQ(db->ProcessToApplication(100), one);
  EXPECT_EQ(db->ProcessToApplication(500), 0);
  EXPECT_EQ(processes.requests, 7);

  // After this much time the remembered answer is dropped, so a process id now used by another
  // program gets that program's row.
  clock.now += 300001;
  processes.images[100] = u"C:\\apps\\other.exe";
  EXPECT_NE(db->ProcessToApplication(100), one);
  EXPECT_EQ(processes.requests, 8);
}
