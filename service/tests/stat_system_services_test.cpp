#include "service/stat_system_services.h"

#include "testsupport/private_root.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

TEST(StatSystemServicesTest, PathsKeepTheirFormWhenTheyExistAndUpperCaseCoversMoreThanAscii) {
  zvtest::TempDir dir("names");
  std::ofstream(dir / "File.txt") << "x";
  zv::SystemPathNames names;
  std::string present = dir / "File.txt";
  EXPECT_TRUE(names.GetLongPathName(&present));
  EXPECT_EQ(present, dir / "File.txt");
  std::u16string missing = u"/nowhere/at/all.txt";
  EXPECT_FALSE(names.GetLongPathName(&missing));
  EXPECT_EQ(missing, u"/nowhere/at/all.txt");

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
  lock.Unlock();
  lock.Unlock();
  zv::StatMutexLock other;  // the same named mutex
  other.Lock();
  other.Unlock();
}

TEST(StatSystemServicesTest, AProcesssOwnModuleIsTheFileItRunsUntilItEnds) {
  zv::DriverProcessNames names;
  std::string path;
  ASSERT_TRUE(names.GetProcessModulePath(static_cast<ULONG>(getpid()), &path));
  EXPECT_EQ(path, std::filesystem::read_symlink("/proc/self/exe").string());

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  path.clear();
  EXPECT_FALSE(names.GetProcessModulePath(static_cast<ULONG>(child), &path));
  EXPECT_FALSE(names.GetProcessModulePath(0xFFFFFFF0u, &path));
  EXPECT_EQ(path, "");
}
