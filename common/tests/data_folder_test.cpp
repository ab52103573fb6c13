/*
 * Runs the settings readers, access grants and text file helpers against real files in a data
 * folder that SetUp creates under a private root. A test puts exact bytes or links in the folder,
 * calls the function, then compares the returned value, the reported text, or the mode and owner
 * read back through stat. The reporter for unreadable numbers outlives a single call, so the test
 * that installs one must also remove it. The link test changes a file's owner, which needs root.
 */
#include "common/data_folder.h"
#include "common/setting_number.h"
#include "common/text_file.h"
#include "platform/base/utf.h"
#include "platform/host/admin_group.h"
#include "platform/win32/error_codes.h"
#include "testsupport/private_root.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

class DataFolderTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works on a folder that was
  // not created.
  void SetUp() override { ASSERT_TRUE(zv::CreateDataFolder()); }
  void Write(const char* name, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the next read. Opening truncates, so a second Write replaces the first, and binary
    // mode keeps "\r\n" as given.
    std::ofstream(zv::DataFilePath(name), std::ios::binary) << bytes;
  }
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the caller gets a zeroed struct. stat follows links, so a link's name would
    // yield its target's data.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
  }
  // As a member it is built before SetUp runs and destroyed after the test body, so it spans the
  // folder's whole use.
  zvtest::PrivateRoot root;
};

}  // namespace

// The number reader hands back the caller's default, even the largest int; the text reader takes
// no default and answers with an empty string.
TEST_F(DataFolderTest, SettingsTakeTheirDefaultsWithoutAFile) {
  EXPECT_EQ(zv::GetDataSettingInt("idletimebuild", 60), 60);
  EXPECT_EQ(zv::GetDataSettingInt("maxfilesize", 0x7FFFFFFF), 0x7FFFFFFF);
  EXPECT_EQ(zv::GetDataSettingText("StatPath"), "");
}

TEST_F(DataFolderTest, SettingsIni) {
  // The same key stands first under another section with 5, so a reader that ignored sections
  // would not return 120.
  Write("settings.ini",
        "[Other]\nidletimebuild=5\n[Zenvaro]\nidletimebuild = 120\nmaxfilesize=0x100000\nMinIdleValue=-5\n"
        "cacheupdateinterval=soon\nStatPath=/srv/stats\n");
  const struct { const char* key; int expected; } cases[] = {
      {"idletimebuild", 120},      {"maxfilesize", 0x100000}, {"MinIdleValue", -5},
      {"cacheupdateinterval", 77},  // present but not a number
      {"missing", 77},
  };
  for (const auto& c : cases) EXPECT_EQ(zv::GetDataSettingInt(c.key, 77), c.expected) << c.key;
  EXPECT_EQ(zv::GetDataSettingText("StatPath"), "/srv/stats");

  // The value is 301 characters long and comes back empty instead of shortened.
  Write("settings.ini", "[Zenvaro]\nStatPath=/" + std::string(300, 'x') + "\n");
  EXPECT_EQ(zv::GetDataSettingText("StatPath"), "");  // a cut path would name another folder
}

// A value that is not a number, or one below the reader's lowest, takes the default, and the reporter hears of
// each such key and text once however often it is read.
TEST_F(DataFolderTest, UnreadableNumbersTakeTheirDefaultAndAreToldOnce) {
  std::vector<std::string> told;
  zv::SetUnreadableSettingReporter(
      [&](std::string_view key, std::u16string_view text, std::string_view file, int defaultValue) {
        // One string holds the whole report, for example "maxfilesize=big 77 " followed by the
        // file's path, so a single comparison checks the four arguments.
        told.push_back(std::string(key) + "=" + zv::Utf16ToUtf8(text) + " " + std::to_string(defaultValue) + " " +
                       std::string(file));
      });
  // The lowest value matters as much as the text: "-5" is refused with a lowest of 0 but accepted
  // with INT_MIN. 2147483648 is one above INT_MAX, and 0x100000000 would wrap to 0 in 32 bits.
  // Each refused row needs a text of its own, since a repeated one would not be reported again.
  const struct {
    const char* text;
    int lowest;
    int expected;  // 77: the default
  } cases[] = {
      {"", INT_MIN, 77},           {"big", INT_MIN, 77},          {"12abc", INT_MIN, 77},
      {"0x", INT_MIN, 77},         {"-", INT_MIN, 77},            {"1 2", INT_MIN, 77},
      {"2147483648", INT_MIN, 77}, {"99999999999999999999", INT_MIN, 77},
      {"0x100000000", INT_MIN, 77},
      {"-5", 0, 77},               {"-5", INT_MIN, -5},           {"0", 0, 0},
      {"2147483647", 0, INT_MAX},  {"-2147483648", INT_MIN, INT_MIN},
      {"0x7FFFFFFF", 0, INT_MAX},  {" 42 ", 0, 42},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Write("settings.ini", std::string("[Zenvaro]\nmaxfilesize=") + c.text + "\n");
    told.clear();
    EXPECT_EQ(zv::GetDataSettingInt("maxfilesize", 77, c.lowest), c.expected);
    // The second read must give the same value without a second report; told is compared only
    // after both.
    EXPECT_EQ(zv::GetDataSettingInt("maxfilesize", 77, c.lowest), c.expected);
    if (c.expected == 77) {
      EXPECT_EQ(told, std::vector<std::string>{"maxfilesize=" + std::string(c.text) + " 77 " +
                                               zv::DataFilePath("settings.ini")});
    } else {
      EXPECT_TRUE(told.empty());
    }
  }
  // The lambda refers to the local told, so it must not stay installed once this test returns.
  zv::SetUnreadableSettingReporter({});
}

TEST_F(DataFolderTest, AccessRules) {
  const auto folder = Stat(zv::DataFolderPath());
  // The mask drops the file type and keeps the set-group-ID bit, 02000, through which new files in
  // the folder take its group.
  EXPECT_EQ(folder.st_mode & 07777, 02775u);
  // On a host where the lookup yields no group, the folder's group goes unchecked.
  if (const auto group = zv::AdminGroupId()) {
    EXPECT_EQ(folder.st_gid, *group);
  }

  Write("exclude.ini", "x\n");
  ::chmod(zv::DataFilePath("exclude.ini").c_str(), 0600);
  EXPECT_TRUE(zv::GrantDataFolderAccess("exclude.ini"));
  EXPECT_EQ(Stat(zv::DataFilePath("exclude.ini")).st_mode & 07777, 0664u);
  EXPECT_TRUE(zv::GrantDataFolderAccess(""));
  // Preset to success, so the value compared below must have been written by the call.
  DWORD error = ERROR_SUCCESS;
  EXPECT_FALSE(zv::GrantDataFolderAccess("service.txt", &error));  // a missing file is not created
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(std::filesystem::exists(zv::DataFilePath("service.txt")));
}

// The admin group may write the folder: a link it plants there must not hand root's rights over its target.
TEST_F(DataFolderTest, AccessRulesNeverFollowALink) {
  zvtest::TempDir outside("outside");
  const std::string target = outside / "secret";
  std::ofstream(target) << "x";
  // An owner and group of 4321 make a change of either visible afterwards.
  ASSERT_EQ(::chown(target.c_str(), 4321, 4321), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(target.c_str(), zv::DataFilePath("exclude.ini").c_str()), 0);
  ASSERT_EQ(::symlink(outside.path().c_str(), zv::DataFilePath("folder").c_str()), 0);

  // Two links, one to a file and one to a directory, each tried with both grants.
  for (const char* name : {"exclude.ini", "folder"}) {
    for (auto grant : {zv::GrantEveryoneAccess, zv::GrantAdminAccess}) {
      DWORD error = ERROR_SUCCESS;
      EXPECT_FALSE(grant(zv::DataFilePath(name), &error)) << name;
      EXPECT_EQ(error, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << name;
    }
  }
  const auto after = Stat(target);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(after.st_uid, 4321u);
  EXPECT_EQ(after.st_gid, 4321u);
  EXPECT_EQ(Stat(outside.path()).st_mode & 07777, 0700u);
}

TEST_F(DataFolderTest, TextFiles) {
  // The literal is split after \x9C because a hex escape would otherwise swallow the "be" of
  // "ber". Blank lines are skipped, but the line of two carriage returns ends the reading.
  Write("exclude.ini", "\n\nC:\\TEMP\\*\r\n*.TMP\n\n\xC3\x9C" "ber\n\r\r\nafter the stop\n");
  std::vector<std::u16string> lines;
  ASSERT_TRUE(zv::ReadTextFileLines(zv::DataFilePath("exclude.ini"), lines));
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"C:\\TEMP\\*", u"*.TMP", u"\u00DCber"}));
  lines.clear();
  EXPECT_FALSE(zv::ReadTextFileLines(zv::DataFilePath("application.ini"), lines));

  const std::string path = zv::DataFilePath("application.ini");
  // The file does not exist yet, as the failed read above shows, so this call creates it.
  ASSERT_TRUE(zv::RewriteTextFile(path, u"1000 C:\\APP\\APP.EXE\n"));
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(zv::RewriteTextFile(path, u"5 C:\\\u00C4\\B.EXE\n"));
  EXPECT_EQ(Stat(path).st_mode & 07777, 0640u);  // the rewrite keeps the file's mode
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "5 C:\\\xC3\x84\\B.EXE\n");
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(zv::DataFolderPath())) files += e.is_regular_file();
  // The two are exclude.ini and application.ini.
  EXPECT_EQ(files, 2u);  // no temporary file left beside them

  ASSERT_TRUE(zv::AppendTextEntry(path, u"7 C:\\X.EXE\n"));
  lines.clear();
  ASSERT_TRUE(zv::ReadTextFileLines(path, lines));
  EXPECT_EQ(lines.size(), 2u);
}
