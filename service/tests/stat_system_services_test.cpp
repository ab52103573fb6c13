#include "service/stat_system_services.h"

#include "testsupport/private_root.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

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
