/*
 * Checks wildcard search and attribute lookup on a temporary directory tree. FindAll drives a
 * whole search from first entry to close and returns a map, which the tests compare with the
 * expected names and attributes; the failing patterns call FindFirstFileW directly to read its
 * error.
 */
#include "platform/win32/find_file_api.h"

#include "platform/base/utf.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

// Every entry a pattern finds: name -> attributes.
std::map<std::u16string, DWORD> FindAll(const std::u16string& pattern, DWORD* error) {
  // Keyed by name, so the order in which the directory yields entries does not matter; a name
  // found twice would show only once.
  std::map<std::u16string, DWORD> found;
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return found;
  }
  // FindFirstFileW has already filled data with the first entry, so it is stored before the next
  // one is asked for.
  do {
    found[data.cFileName] = data.dwFileAttributes;
  } while (FindNextFileW(find, &data));
  *error = GetLastError();
  // The search's last error is saved before this call, which could change it.
  EXPECT_TRUE(FindClose(find));
  return found;
}

TEST(FindFile, EnumeratesWhatMatches) {
  zvtest::TempDir dir("find");
  std::filesystem::create_directories(dir / "lang/German");
  std::filesystem::create_directories(dir / "lang/French");
  std::ofstream(dir / "lang/readme.txt") << "12345";
  std::ofstream(dir / "lang/Info.INI") << "x";
  std::ofstream(dir / "lang/noext") << "x";
  const std::u16string lang = zv::Utf8ToUtf16(dir / "lang");
  constexpr DWORD kDir = FILE_ATTRIBUTE_DIRECTORY;
  constexpr DWORD kFile = FILE_ATTRIBUTE_ARCHIVE;

  // The pattern *.* also finds noext, which has no dot, and letter case is ignored: *.ini finds
  // Info.INI. In *e*.t?t the question mark takes the x of readme.txt.
  const struct { std::u16string pattern; std::map<std::u16string, DWORD> found; } cases[] = {
      {lang + u"\\*", {{u".", kDir}, {u"..", kDir}, {u"German", kDir}, {u"French", kDir},
                       {u"readme.txt", kFile}, {u"Info.INI", kFile}, {u"noext", kFile}}},
      {lang + u"/*.*", {{u".", kDir}, {u"..", kDir}, {u"German", kDir}, {u"French", kDir},
                        {u"readme.txt", kFile}, {u"Info.INI", kFile}, {u"noext", kFile}}},
      {lang + u"\\*.ini", {{u"Info.INI", kFile}}},
      {lang + u"\\?RENCH", {{u"French", kDir}}},
      {lang + u"\\*e*.t?t", {{u"readme.txt", kFile}}},
  };
  for (const auto& c : cases) {
    DWORD error = 0;
    EXPECT_EQ(FindAll(c.pattern, &error), c.found) << zv::Utf16ToUtf8(c.pattern);
    EXPECT_EQ(error, ERROR_NO_MORE_FILES);
  }

  WIN32_FIND_DATAW data;
  const HANDLE one = FindFirstFileW((lang + u"\\readme.txt").c_str(), &data);
  ASSERT_NE(one, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.nFileSizeHigh, 0u);
  // FILETIME counts 100 ns steps from 1601, so one unit of the high half is about 430 seconds.
  EXPECT_GT(data.ftLastWriteTime.dwHighDateTime, 0x01D00000u);  // after 2014
  EXPECT_TRUE(FindClose(one));
}

TEST(FindFile, FailuresSayWhy) {
  zvtest::TempDir dir("find");
  const std::u16string base = zv::Utf8ToUtf16(dir.path());
  // A missing folder before the pattern is a path error; a folder that exists but yields no match
  // is a file error.
  const struct { std::u16string pattern; DWORD error; } cases[] = {
      {base + u"\\*.none", ERROR_FILE_NOT_FOUND},
      {base + u"\\missing\\*", ERROR_PATH_NOT_FOUND},
      {base + u"\\", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    WIN32_FIND_DATAW data;
    EXPECT_EQ(FindFirstFileW(c.pattern.c_str(), &data), INVALID_HANDLE_VALUE) << zv::Utf16ToUtf8(c.pattern);
    EXPECT_EQ(GetLastError(), c.error) << zv::Utf16ToUtf8(c.pattern);
  }
  EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
  EXPECT_EQ(GetFileAttributesW((base + u"\\missing").c_str()), INVALID_FILE_ATTRIBUTES);
  // Here the missing name is the last part of the path, hence the file error and not the path
  // error.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(base.c_str()), FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace
