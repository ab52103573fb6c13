#include "common/cache_file_format.h"
#include "platform/host/admin_group.h"
#include "service/sqlite_exception.h"
#include "service/stat_files.h"
#include "service/stat_schema.h"
#include "service/tests/fake_stat_services.h"
#include "service/tests/sqlite_test_support.h"
#include "testsupport/private_root.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using zvtest::StatDatabaseTest;
using Rows = std::vector<std::string>;

namespace {

// An older database: version, iteration 40, two files, an application at id 2 that is not "boot", summary rows.
std::string OldDatabase(int version, bool withLoadOrder = false) {
  // The loadorder column is optional so that the same rows can serve as a file from before version
  // 7 or as a version 7 file. The insert into files names its columns and therefore fits both
  // shapes, leaving loadorder NULL where it exists.
  return "create table version(ver integer); insert into version values (" + std::to_string(version) + ");"
         "create table iteration(ver integer); insert into iteration values (40);"
         "create table folders(iid integer primary key, path text);"
         "insert into folders values (0,'unknown'); insert into folders values (1,'C:\\APP');"
         "create table files(iid integer primary key, pid integer, name text, filesize integer, filedate integer,"
         " fileid integer, pathhash integer, numwrites integer" + (withLoadOrder ? ", loadorder integer" : "") + ");"
         "insert into files (iid,pid,name,filesize) values (1,1,'A.DLL',100), (2,1,'B.DLL',200);"
         "create table applications(iid integer primary key, pid integer, name text, weight integer);"
         "insert into applications values (0,0,'unknown',1),(1,0,'system',100),(2,1,'SETUP.EXE',10),"
         "(3,1,'APP.EXE',10);"
         "create table summary(iid integer primary key, apid integer, fid integer, numreads integer,"
         " readbytes integer, iteration integer);"
         "insert into summary values (1,2,1,5,500,40),(2,3,1,6,600,40),(3,2,2,7,700,40);";
}

// Uses lstat(), so a link is described itself and not the file it points to. If the call fails,
// the failure is recorded and a zeroed struct is returned, so the caller goes on.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

void ExpectAdminsOnly(const std::string& path, mode_t mode) {
  const struct stat st = StatOf(path);
  // The mask takes in the set-id and sticky bits besides the permissions, so a folder's 02770 can
  // be compared as well as a file's 0660.
  EXPECT_EQ(st.st_mode & 07777, mode) << path;
  // The group is compared only where the system has an admin group; the mode is checked in either
  // case.
  if (const auto group = zv::AdminGroupId()) {
    EXPECT_EQ(st.st_gid, *group) << path;
  }
}

// While it lives, a database file opened through SQLite's default file system cannot grow past the size it had
// when it was opened, as on a full disk.
class DiskFull {
 public:
  // Registers a copy of the default file system as the new default, so databases opened from now
  // on go through it. It must therefore exist before the database is opened.
  DiskFull() {
    s_real = sqlite3_vfs_find(nullptr);
    // The copy keeps the real file system's function pointers and its file size, so SQLite
    // reserves enough room for the real file object that xOpen fills in.
    m_vfs = *s_real;
    m_vfs.zName = "zv-disk-full";
    // SQLite links registered file systems through this field, so the copied link is cleared
    // before registering.
    m_vfs.pNext = nullptr;
    // SQLite takes plain function pointers here, so the lambdas cannot capture anything and reach
    // their state through the static members.
    m_vfs.xOpen = [](sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
      const int rc = s_real->xOpen(s_real, name, file, flags, outFlags);
      // Journals and temporary files keep their normal methods and may grow; the limit applies to
      // the main database file alone.
      if (rc != SQLITE_OK || !(flags & SQLITE_OPEN_MAIN_DB) || file->pMethods == nullptr) return rc;
      // The real file's own methods, but for writes past its present end.
      s_realMethods = file->pMethods;
      // The size at opening becomes the limit. There is one such value, so a second main database
      // opened meanwhile would replace it.
      if (s_realMethods->xFileSize(file, &s_size) != SQLITE_OK) return SQLITE_IOERR;
      s_methods = *file->pMethods;
      s_methods.xWrite = [](sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
        // With a limit of 32768, a write of 4096 bytes at 28672 ends exactly at the limit and
        // passes, while one at 32768 is refused.
        if (offset + amount > s_size) return SQLITE_FULL;
        return s_realMethods->xWrite(f, data, amount, offset);
      };
      // The file keeps this pointer for as long as it is open, which is why the changed table is
      // static and not a local.
      file->pMethods = &s_methods;
      return rc;
    };
    sqlite3_vfs_register(&m_vfs, 1);
  }
  // Takes the copy out and makes the real file system the default again. Databases opened through
  // the copy must be closed before this runs.
  ~DiskFull() {
    sqlite3_vfs_unregister(&m_vfs);
    sqlite3_vfs_register(s_real, 1);
  }
  // SQLite holds the address of m_vfs while it is registered, so the object must stay where it is.
  DiskFull(const DiskFull&) = delete;
  DiskFull& operator=(const DiskFull&) = delete;

 private:
  // These members are shared by all objects of the class, so one may live at a time.
  static inline sqlite3_vfs* s_real = nullptr;
  static inline const sqlite3_io_methods* s_realMethods = nullptr;
  static inline sqlite3_io_methods s_methods{};
  static inline sqlite3_int64 s_size = 0;
  sqlite3_vfs m_vfs{};
};

}  // namespace

TEST_F(StatDatabaseTest, NewDatabaseHoldsTheVersion7SchemaAndCountsAnIteration) {
  auto db = Open();
  Rows expected;
  for (const char* statement : zv::kStatSchema) {
    // For "create table version(ver integer);", 34 characters long, the 12 of "create table" and
    // the final ';' go, and the 21 between them follow the capitals. Statements with another
    // beginning, such as inserts, are passed over, since they leave no entry in sqlite_master.
    const std::string text = statement;
    // SQLite keeps the text without its ';' and with "create table" in capitals.
    if (text.rfind("create table", 0) == 0) expected.push_back("CREATE TABLE" + text.substr(12, text.size() - 13));
    if (text.rfind("CREATE", 0) == 0) expected.push_back(text.substr(0, text.size() - 1));
  }
  EXPECT_EQ(Select(*db, "select sql from sqlite_master order by rowid;"), expected);
  EXPECT_EQ(Select(*db, "select * from version;"), Rows{"7"});
  // The opening that creates the file already counts, so a new database stands at 2.
  EXPECT_EQ(Select(*db, "select * from iteration;"), Rows{"2"});
  EXPECT_EQ(Select(*db, "select * from folders;"), Rows{"0|unknown"});
  EXPECT_EQ(Select(*db, "select * from applications order by iid;"),
            (Rows{"0|0|unknown|1", "1|0|system|100", "2|0|boot|100"}));
  EXPECT_EQ(db->iteration(), 2);
  EXPECT_EQ(db->path(), DbPath());
  // The lock was taken at least once and has been given back.
  EXPECT_EQ(lock.depth, 0);
  EXPECT_GE(lock.taken, 1);
  db.reset();

  EXPECT_EQ(Open()->iteration(), 3);
  // Making a file where none was is not reported as a replacement.
  EXPECT_TRUE(events.replaced.empty());
}

TEST_F(StatDatabaseTest, Versions5And6AreMovedTo7) {
  // In version 5 the id 2 still belongs to an ordinary program. The upgrade gives it to "boot" and
  // drops summary rows 1 and 3, which counted for that program, so row 2 alone remains. In version
  // 6 the id is left as it is, and so are all three rows.
  const struct {
    int version;
    Rows applications;
    Rows summary;
  } cases[] = {
      {5, {"0|0|unknown|1", "1|0|system|100", "2|0|boot|100", "3|1|APP.EXE|10"}, {"2|3|1"}},
      {6, {"0|0|unknown|1", "1|0|system|100", "2|1|SETUP.EXE|10", "3|1|APP.EXE|10"}, {"1|2|1", "2|3|1", "3|2|2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    zv::DeleteDatabaseFile(DbPath());
    Prepare(OldDatabase(c.version).c_str());
    auto db = Open();
    EXPECT_EQ(Select(*db, "select * from version;"), Rows{"7"});
    EXPECT_EQ(Select(*db, "select * from iteration;"), Rows{"41"});
    EXPECT_EQ(db->iteration(), 41);
    EXPECT_EQ(Select(*db, "select * from applications order by iid;"), c.applications);
    EXPECT_EQ(Select(*db, "select iid, apid, fid from summary order by iid;"), c.summary);
    // Files from before the column get 1000000, not the 200000 that a record without a read order
    // leaves.
    EXPECT_EQ(Select(*db, "select iid, loadorder from files order by iid;"), (Rows{"1|1000000", "2|1000000"}));
  }
}

// The writer's pages are four times SQLite's default: a new file is made with them, and a file written with the
// default is rewritten once with every row as it was.
TEST_F(StatDatabaseTest, TheWriterUsesLargePagesAndAFileOfSmallPagesKeepsItsRows) {
  EXPECT_EQ(Open()->queryInt("PRAGMA page_size;"), 16384);

  zv::DeleteDatabaseFile(DbPath());
  // A version 7 file needs no upgrade, so any difference in its rows would come from the rewrite.
  Prepare(OldDatabase(7, true).c_str());
  const char* const rows[] = {"select * from folders order by iid;", "select * from files order by iid;",
                              "select * from applications order by iid;", "select * from summary order by iid;"};
  std::vector<Rows> before;
  {
    // The inner scope closes this read-only connection before the writer opens the file and
    // rewrites it.
    CppSQLite3DB small;
    small.open(DbPath().c_str(), true);
    // If the prepared file did not have small pages, the rest would show nothing about the
    // rewrite, so the test stops here.
    ASSERT_EQ(small.queryInt("PRAGMA page_size;"), 4096);
    for (const char* sql : rows) before.push_back(Select(small, sql));
  }
  auto db = Open();
  EXPECT_EQ(db->queryInt("PRAGMA page_size;"), 16384);
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(Select(*db, rows[i]), before[i]) << rows[i];
  // The iteration table is left out of the comparison above because opening counts it up from 40.
  EXPECT_EQ(db->iteration(), 41);
  EXPECT_TRUE(events.pagesKept.empty());
}

// A rewrite that fails (no room for the copy) keeps the file as it was and says why; the next open rewrites it.
TEST_F(StatDatabaseTest, ARefusedRewriteToLargePagesIsReportedAndTriedAgain) {
  Prepare(OldDatabase(7, true).c_str());
  {
    // Declared before db, so that it is in place when the file is opened and goes away after the
    // database is closed.
    DiskFull full;
    auto db = Open();
    // The failed rewrite does not make Open() fail: the database works on with its small pages.
    EXPECT_EQ(db->queryInt("PRAGMA page_size;"), 4096);
    EXPECT_EQ(Select(*db, "select count(*) from summary;"), Rows{"3"});
  }
  EXPECT_EQ(events.pagesKept, Rows{DbPath()});
  EXPECT_EQ(events.codes, std::vector<int>{SQLITE_FULL});
  // The real file system is back, so the rewrite succeeds and the number of reports stays at one.
  EXPECT_EQ(Open()->queryInt("PRAGMA page_size;"), 16384);
  EXPECT_EQ(events.pagesKept.size(), 1u);
}

TEST_F(StatDatabaseTest, OldForeignAndDamagedFilesAreReplaced) {
  const struct {
    const char* name;
    std::string sql;       // a database built by hand, or
    std::string garbage;   // bytes that are no database at all
    bool logged;
  } cases[] = {
      {"version 4", OldDatabase(4), "", false},
      {"no version table", "create table other(x integer); insert into other values (1);", "", false},
      {"empty version table", "create table version(ver integer);", "", false},
      {"not a database", "", std::string(8192, 'x'), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zv::DeleteDatabaseFile(DbPath());
    events.replaced.clear();
    if (!c.sql.empty()) Prepare(c.sql.c_str());
    else std::ofstream(DbPath(), std::ios::binary) << c.garbage;
    auto db = Open();
    EXPECT_EQ(Select(*db, "select * from version;"), Rows{"7"});
    // 2 and not 41 shows that nothing was carried over from the old file.
    EXPECT_EQ(db->iteration(), 2);
    EXPECT_FALSE(db->hasTable("other"));
    EXPECT_EQ(Select(*db, "select count(*) from files;"), Rows{"0"});
    // Only the file that is no database at all is reported; the readable ones of an unknown shape
    // are replaced without a report.
    EXPECT_EQ(events.replaced, c.logged ? Rows{DbPath()} : Rows{});
  }
}

TEST_F(StatDatabaseTest, AnUpgradeThatFailsLeavesTheFileAsItWas) {
  // Version 8 (newer than ours) and a version 5 file whose column already exists both make the upgrade fail.
  for (int version : {8, 5}) {
    SCOPED_TRACE(version);
    zv::DeleteDatabaseFile(DbPath());
    Prepare(OldDatabase(version, true).c_str());
    // The error reaches the caller, and the lock must be free again although Open() left by an
    // exception.
    EXPECT_EQ(ThrownCode([&] { Open(); }), SQLITE_ERROR);
    EXPECT_EQ(lock.depth, 0);
    // Looks at the file through a plain connection, since Open() would try the upgrade again. An
    // upgrade from version 5 renames application 2 and drops two summary rows, so SETUP.EXE and
    // the count of 3 show that no part of it stayed.
    CppSQLite3DB db;
    db.open(DbPath().c_str(), true);
    EXPECT_EQ(Select(db, "select * from version;"), Rows{std::to_string(version)});
    EXPECT_EQ(Select(db, "select name from applications where iid = 2;"), Rows{"SETUP.EXE"});
    EXPECT_EQ(Select(db, "select count(*) from summary;"), Rows{"3"});
  }
}

TEST_F(StatDatabaseTest, ReaderOpensWithoutCheckOrIteration) {
  Prepare(OldDatabase(5).c_str());
  auto db = Open(true);
  // The reader neither takes the 40 from the file nor counts it up; the object reports 1.
  EXPECT_EQ(db->iteration(), 1);
  EXPECT_EQ(Select(*db, "select * from version;"), Rows{"5"});
  EXPECT_EQ(Select(*db, "select * from iteration;"), Rows{"40"});
  EXPECT_EQ(ThrownCode([&] { db->execDML("delete from files;"); }), SQLITE_READONLY);
}

TEST_F(StatDatabaseTest, NewDatabaseIsSeededFromTheLayoutFile) {
  const std::u16string good = u"C:\\Windows\\System32\\kernel32.dll";
  const std::u16string shortName = u"C:\\PROGRA~1\\App\\app.exe";
  // The last four entries must leave no rows: one byte over the largest size taken, empty, without
  // an entry among the files, and larger than 32 bits can hold.
  layout.lines = {good, shortName, u"C:\\big.bin", u"C:\\empty.txt", u"C:\\missing.txt", u"C:\\huge.iso"};
  // The values are the file id, the write time and the size; 0x1111 comes back as 4369 and 0x2222
  // as 8738.
  layout.files[good] = {0x1111, 0x2222, 4096};
  layout.files[shortName] = {0x3333, 0x4444, 0x1000000};
  layout.files[u"C:\\big.bin"] = {1, 1, 0x1000001};
  layout.files[u"C:\\empty.txt"] = {1, 1, 0};
  // The low 32 bits of this size are just 10, so a size cut to 32 bits would wrongly be accepted.
  layout.files[u"C:\\huge.iso"] = {1, 1, 0x100000000ULL + 10};
  names.longWideNames[shortName] = u"C:\\Program Files\\App\\app.exe";

  auto db = Open();
  // The hash covers the long path in capitals and without its drive. It is stored as a signed
  // number, hence the casts below.
  const std::u16string kernel = u"\\WINDOWS\\SYSTEM32\\KERNEL32.DLL";
  const std::u16string app = u"\\PROGRAM FILES\\APP\\APP.EXE";
  EXPECT_EQ(Select(*db, "select folders.path, files.name, filesize, filedate, fileid, pathhash, loadorder, numwrites "
                      "from files, folders where folders.iid = files.pid order by files.iid;"),
            (Rows{"C:\\WINDOWS\\SYSTEM32|KERNEL32.DLL|4096|8738|4369|" +
                      std::to_string(static_cast<int>(zv::ComputeNameHash(kernel.data(), kernel.size()))) +
                      "|200000|0",
                  "C:\\PROGRAM FILES\\APP|APP.EXE|16777216|17476|13107|" +
                      std::to_string(static_cast<int>(zv::ComputeNameHash(app.data(), app.size()))) +
                      "|200000|0"}));
  // The ten-fold bytes of a seeded record are cut to size times reads like any record's.
  EXPECT_EQ(Select(*db, "select apid, fid, numreads, readbytes, iteration from summary order by iid;"),
            (Rows{"0|1|1|4096|1", "0|2|1|16777216|1"}));
  // The seeded rows carry iteration 1, because seeding comes before this opening is counted.
  EXPECT_EQ(db->iteration(), 2);
}

TEST_F(StatDatabaseTest, StatPathMovesOnlyTheDatabaseAndItsLeftoversStayAlone) {
  // SQLite gives its temporary files this prefix. Leftovers are removed from the service's own
  // data folder, but not from a folder set by StatPath, which may hold those of other programs.
  std::ofstream(folder.dir / "etilqs_old") << "x";
  { Open(); }
  EXPECT_FALSE(std::filesystem::exists(folder.dir / "etilqs_old"));

  zvtest::TempDir elsewhere{"statpath"};
  const std::string statFolder = elsewhere / "made/here";
  folder.settings["StatPath"] = statFolder;
  std::filesystem::create_directories(statFolder);
  std::ofstream(statFolder + "/etilqs_theirs") << "x";
  auto db = Open();
  EXPECT_EQ(db->path(), statFolder + "/filestat.dat");
  EXPECT_TRUE(std::filesystem::exists(statFolder + "/filestat.dat"));
  EXPECT_TRUE(std::filesystem::exists(statFolder + "/etilqs_theirs"));
  EXPECT_EQ(db->iteration(), 2);  // a new file, not the one in the data folder

  // A folder that does not exist yet is made on opening.
  folder.settings["StatPath"] = elsewhere / "missing/folder";
  EXPECT_EQ(Open()->path(), elsewhere / "missing/folder/filestat.dat");
}

// The database names the files every user read: nobody but root and the admin group may read it.
TEST_F(StatDatabaseTest, OnlyRootAndTheAdminGroupMayUseTheDatabase) {
  zvtest::PrivateRoot root;
  { Open(); }
  ExpectAdminsOnly(DbPath(), 0660);

  // Made readable by everyone before, with files SQLite left beside it.
  ASSERT_EQ(::chmod(DbPath().c_str(), 0644), 0);
  for (const char* suffix : {"-wal", "-shm"}) {
    std::ofstream(DbPath() + suffix) << "x";
    ASSERT_EQ(::chmod((DbPath() + suffix).c_str(), 0644), 0);
  }
  // Called directly first, which puts the database and both side files right; after the next
  // chmod, Open() has to do the same for the database by itself.
  zv::KeepDatabaseToAdmins(DbPath());
  for (const char* suffix : {"", "-wal", "-shm"}) ExpectAdminsOnly(DbPath() + suffix, 0660);
  ASSERT_EQ(::chmod(DbPath().c_str(), 0644), 0);
  { Open(); }
  ExpectAdminsOnly(DbPath(), 0660);

  zvtest::TempDir elsewhere{"statpath"};
  folder.settings["StatPath"] = elsewhere / "own";
  { Open(); }
  // A folder made for the database gets the set-group-id bit, by which files created in it take
  // over its group on Linux.
  ExpectAdminsOnly(elsewhere / "own", 02770);
  ExpectAdminsOnly(elsewhere / "own/filestat.dat", 0660);
}

// The data folder is the admin group's to write: a link planted there must not have root write or change
// what it names.
TEST_F(StatDatabaseTest, TheDatabaseIsNeverOpenedThroughALink) {
  zvtest::TempDir outside{"outside"};
  const std::string target = outside / "theirs";
  std::ofstream(target).flush();  // empty: SQLite would take it for a new database
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(target.c_str(), DbPath().c_str()), 0);
  // The side files get links too, since SQLite would open or create those names beside the
  // database.
  for (const char* suffix : {"-journal", "-wal"})
    ASSERT_EQ(::symlink(target.c_str(), (DbPath() + suffix).c_str()), 0);

  // The link is refused with an exception and is not replaced by a new database.
  EXPECT_THROW(Open(), CppSQLite3Exception);
  zv::KeepDatabaseToAdmins(DbPath());
  const struct stat st = StatOf(target);
  // Mode and size of the target are as before, so neither call followed the link; the link itself
  // is still in place.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_TRUE(S_ISLNK(StatOf(DbPath()).st_mode));
}
