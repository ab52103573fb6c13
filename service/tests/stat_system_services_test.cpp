/*
 * Runs the real path, mutex and process-name services against the system itself, with temporary
 * files, a second thread and a forked child in place of fakes. The mutex tests work inside a
 * private root.
 */
#include "service/stat_system_services.h"

#include "service/sqlite_exception.h"

#include "testsupport/private_root.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

TEST(StatSystemServicesTest, PathsKeepTheirFormWhenTheyExistAndUpperCaseCoversMoreThanAscii) {
  zvtest::TempDir dir("names");
  std::ofstream(dir / "File.txt") << "x";
  zv::SystemPathNames names;
  std::string present = dir / "File.txt";
  EXPECT_TRUE(names.GetLongPathName(&present));
  EXPECT_EQ(present, dir / "File.txt");
  std::u16string missing = u"/nowhere/at/all.txt";
  EXPECT_FALSE(names.GetLongPathName(&missing));
  // A failed lookup must leave the caller's string as it was.
  EXPECT_EQ(missing, u"/nowhere/at/all.txt");

  // The letter ß has no single-character upper case here and stays, while ö becomes Ö even in the
  // UTF-8 string.
  std::string narrow = "c:\\straße\\größe.exe";
  names.MakeUpper(&narrow);
  EXPECT_EQ(narrow, "C:\\STRAßE\\GRÖßE.EXE");
  std::u16string wide = u"c:\\äbc";
  names.MakeUpper(&wide);
  EXPECT_EQ(wide, u"C:\\ÄBC");
}

TEST(StatSystemServicesTest, TheDatabaseMutexMayBeTakenAgainByItsHolder) {
  zvtest::PrivateRoot root;
  zv::StatMutexLock lock;
  lock.Lock();
  lock.Lock();
  // Each Lock needs its own Unlock.
  lock.Unlock();
  lock.Unlock();
  zv::StatMutexLock other;  // the same named mutex
  other.Lock();
  other.Unlock();
}

// Another holder of the mutex makes a wait give up after its bound, as a busy database does.
TEST(StatSystemServicesTest, AWaitForTheMutexGivesUpAfterItsBoundAsABusyDatabase) {
  zvtest::PrivateRoot root;
  zv::StatMutexLock holder;
  holder.Lock();
  // The wait needs a second thread: the holder's own thread would be let in again at once.
  std::thread other([] {
    zv::StatMutexLock lock(20);
    try {
      lock.Lock();
      ADD_FAILURE() << "the mutex was taken while another thread held it";
      lock.Unlock();
    } catch (const CppSQLite3Exception& e) {
      EXPECT_EQ(e.errorCode(), SQLITE_BUSY);
    }
  });
  // Joining before the release keeps the mutex held for the whole wait; releasing first could let
  // the other thread take it.
  other.join();
  holder.Unlock();
}

TEST(StatSystemServicesTest, AProcesssOwnModuleIsTheFileItRunsUntilItEnds) {
  zv::DriverProcessNames names;
  std::string path;
  ASSERT_TRUE(names.GetProcessModulePath(static_cast<ULONG>(getpid()), &path));
  EXPECT_EQ(path, std::filesystem::read_symlink("/proc/self/exe").string());

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  // Reaping matters: until waitpid returns, an ended child remains as a zombie and its process id
  // still exists.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  path.clear();
  EXPECT_FALSE(names.GetProcessModulePath(static_cast<ULONG>(child), &path));
  // This number is far above any process id Linux gives out.
  EXPECT_FALSE(names.GetProcessModulePath(0xFFFFFFF0u, &path));
  EXPECT_EQ(path, "");
}
