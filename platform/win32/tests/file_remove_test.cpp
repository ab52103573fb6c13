#include "platform/win32/file_api.h"
#include "platform/win32/shell_api.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

class FolderCalls : public ::testing::Test {
 protected:
  void SetUp() override { m_dir = m_root.AddVolume(u"\\Device\\HarddiskVolume1", u'C'); }
  // Uses lstat, so a symlink counts as present by itself, even when its target is gone.
  bool Exists(const std::string& name) const {
    struct stat st {};
    return ::lstat((m_dir + "/" + name).c_str(), &st) == 0;
  }
  zvtest::PrivateRoot m_root;
  std::string m_dir;
};

TEST_F(FolderCalls, CreateDirectoryMakesTheMissingFoldersOnTheWay) {
  std::ofstream(m_dir + "/file") << "x";
  const struct {
    const char16_t* path;
    int result;
  } cases[] = {
      {u"C:\\a\\b\\c", ERROR_SUCCESS},
      {u"C:\\a\\b", ERROR_ALREADY_EXISTS},
      {u"C:\\file", ERROR_FILE_EXISTS},
      {u"C:\\file\\below", ERROR_PATH_NOT_FOUND},
  };
  // Order matters: the first case creates a and a\b on its way to c, which is why the second finds
  // a\b already there.
  for (const auto& c : cases) EXPECT_EQ(SHCreateDirectoryExW(nullptr, c.path, nullptr), c.result);
  struct stat st {};
  ASSERT_EQ(::stat((m_dir + "/a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Octal 022 is the write bit of group and others: mode 0755 passes, 0775 fails.
  EXPECT_EQ(st.st_mode & 022, 0u) << "only its creator writes a new folder";
}

TEST_F(FolderCalls, DeleteRemovesALinkNotWhatItNames) {
  std::ofstream(m_dir + "/target") << "x";
  ASSERT_EQ(::symlink((m_dir + "/target").c_str(), (m_dir + "/link").c_str()), 0);
  EXPECT_TRUE(DeleteFileW(u"C:\\link"));
  EXPECT_FALSE(Exists("link"));
  EXPECT_TRUE(Exists("target"));
  // The name is gone although its former target still exists, so the second delete must report a
  // missing file.
  EXPECT_FALSE(DeleteFileW(u"C:\\link"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// A folder on a volume that someone made a link (to another volume's cache folder, say): deleting a name below
// it deletes nothing there; the link itself goes like any name.
TEST_F(FolderCalls, DeleteFollowsNoLinkOnTheWayBelowAVolumeRoot) {
  const std::string other = m_root.AddVolume(u"\\Device\\HarddiskVolume2", u'D');
  std::filesystem::create_directories(other + "/ZENVARO/inner");
  std::ofstream(other + "/ZENVARO/00000001.001") << "another volume's cache";
  ASSERT_EQ(::symlink((other + "/ZENVARO").c_str(), (m_dir + "/ZENVARO").c_str()), 0);
  // The same file by drive letter and by device path; both spellings must stop at the link.
  for (const char16_t* path : {u"C:\\ZENVARO\\00000001.001", u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\ZENVARO\\00000001.001"}) {
    EXPECT_FALSE(DeleteFileW(path));
    EXPECT_NE(GetLastError(), ERROR_SUCCESS);
  }
  // The inner folder is empty, so its contents cannot be the reason for the refusal; only the link
  // on the way is.
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\ZENVARO\\inner"));
  struct stat st {};
  EXPECT_EQ(::stat((other + "/ZENVARO/00000001.001").c_str(), &st), 0);
  EXPECT_EQ(::stat((other + "/ZENVARO/inner").c_str(), &st), 0);
  // Here the link is the last part of the path, so it is removed as a plain name, even though it
  // points to a folder.
  EXPECT_TRUE(DeleteFileW(u"C:\\ZENVARO"));
  EXPECT_FALSE(Exists("ZENVARO"));
}

// An open that asks for no link (a new cache file, say) follows none on the way below the volume's root either.
TEST_F(FolderCalls, AnOpenWithoutLinksMakesNoFileBehindAFolderLink) {
  const std::string other = m_root.AddVolume(u"\\Device\\HarddiskVolume2", u'D');
  std::filesystem::create_directories(other + "/ZENVARO");
  ASSERT_EQ(::symlink((other + "/ZENVARO").c_str(), (m_dir + "/ZENVARO").c_str()), 0);
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  // CREATE_NEW fails on an existing name, but none exists behind the link, so the failure comes
  // from the link itself.
  EXPECT_EQ(CreateFileW(u"C:\\ZENVARO\\00000001.001", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, flags,
                        nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  struct stat st {};
  EXPECT_NE(::stat((other + "/ZENVARO/00000001.001").c_str(), &st), 0) << "made behind the link";
  // Without a link on the way the same open makes the file.
  std::filesystem::create_directories(m_dir + "/REAL");
  const HANDLE made = CreateFileW(u"C:\\REAL\\00000001.001", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  flags, nullptr);
  ASSERT_NE(made, INVALID_HANDLE_VALUE);
  CloseHandle(made);
  EXPECT_TRUE(Exists("REAL/00000001.001"));
}

TEST_F(FolderCalls, RemoveDirectoryLeavesAFolderThatHoldsAnything) {
  std::filesystem::create_directories(m_dir + "/full");
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // removal is tried.
  std::ofstream(m_dir + "/full/file") << "x";
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\full"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  std::filesystem::create_directories(m_dir + "/empty");
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\empty"));
  EXPECT_FALSE(Exists("empty"));
}

}  // namespace
