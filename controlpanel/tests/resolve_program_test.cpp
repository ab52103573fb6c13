/*
 * Checks how a path that a user picks becomes a program with a target, a display name and an icon.
 * The first tests cover the parsing of desktop entries alone; the others build a small tree of
 * programs, entries and shortcuts in a temporary folder and pass paths from it to ResolveProgram.
 * A bare command name is looked up in the search folders, while the entry folders in the context
 * serve to find a name for a program given by its path. Tests with drive letters also set up a
 * private root with volumes.
 */
#include "controlpanel/resolve_program.h"

#include "controlpanel/desktop_entry.h"
#include "controlpanel/tests/shortcut_bytes.h"
#include "platform/base/utf.h"
#include "testsupport/private_root.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using zv::Utf16ToUtf8;
using zv::Utf8ToUtf16;

TEST(DesktopEntry, ProgramOfExec) {
  // The program is the first word after leading blanks. Quotes keep spaces inside it and a
  // backslash protects a quote; "%%" becomes one percent sign and other field codes vanish, so
  // prog%%1 gives prog%1 and prog%i gives prog. An unclosed quote, or nothing left after the codes
  // are removed, means no program.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"runme %U", "runme"},
      {"  runme --new-window %f", "runme"},
      {"\"/my apps/prog\" %F", "/my apps/prog"},
      {"\"/a\\\"b\" x", "/a\"b"},
      {"prog%%1 %u", "prog%1"},
      {"prog%i", "prog"},
      {"\"/unclosed", std::nullopt},
      {"%U", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [exec, program] : cases) {
    SCOPED_TRACE(exec);
    EXPECT_EQ(zv::ExecProgram(exec), program);
  }
}

TEST(DesktopEntry, ReadsOnlyTheMainGroup) {
  // The text holds several traps: a translated Name that must not win, blanks around the equals
  // sign, the escape \s for a space, a carriage return before the line end, and a later group
  // whose keys must not replace the first ones.
  const auto entry = zv::ParseDesktopEntry(
      "# comment\n[Desktop Entry]\nName[de]=Lauf\nName = Run\\sMe\r\nExec=runme %U\nIcon=run-icon\n"
      "[Desktop Action new]\nName=Other\nExec=other\nIcon=x\n");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Run Me");
  EXPECT_EQ(entry->exec, "runme %U");
  EXPECT_EQ(entry->icon, "run-icon");
  EXPECT_FALSE(zv::ParseDesktopEntry("[Other]\nExec=runme\n"));
}

class ResolveProgramTest : public ::testing::Test {
 protected:
  // runme is in both search folders to show that the first one wins, and only2 is in the second
  // alone to show that the search goes on. plain lacks the execute bit, and a.desktop is a folder
  // with the name of an entry.
  void SetUp() override {
    for (const char* folder : {"bin", "bin2", "my apps", "apps", "a.desktop"})
      ASSERT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
    Make("bin/runme", "", 0755);
    Make("bin2/runme", "", 0755);
    Make("bin2/only2", "", 0755);
    Make("bin/plain", "", 0644);
    Make("my apps/prog", "", 0700);
    search.folders = {Utf8ToUtf16(dir / "bin"), Utf8ToUtf16(dir / "bin2")};
  }
  // The mode is set by chmod after writing, because the umask would otherwise decide the bits of a
  // new file. A failed assertion leaves only this helper, not the test that called it.
  void Make(const std::string& name, const std::string& text, mode_t mode) {
    std::ofstream(dir / name, std::ios::binary) << text;
    ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);
  }
  // Gives no entry folders, so a program passed by its path can take its name only from its file.
  std::optional<zv::ResolvedProgram> Resolve(const std::string& path) {
    zv::ResolvedProgram program;
    if (!zv::ResolveProgram(Utf8ToUtf16(path), {search, {}, &bad}, &program)) return std::nullopt;
    return program;
  }

  zvtest::TempDir dir{"resolve"};
  zv::ProgramSearchFolders search;
  // Must stay below dir, whose path its initialiser uses.
  zv::BadShortcutList bad{dir / "badlnk.dat"};
};

TEST_F(ResolveProgramTest, ApplicationEntriesLeadToTheirProgram) {
  struct Case {
    std::string entry;
    std::string target;  // empty: no program
    const char* name;
    const char* icon;
  };
  // An entry without a Name is called "Tool" after its file. The rows without a target fail for
  // different reasons: no execute bit, a name found in no search folder, a relative path with a
  // slash, which is not searched for, and no Exec at all.
  const std::vector<Case> cases = {
      {"Name=Run Me\nExec=runme %U\nIcon=run-icon\n", dir / "bin/runme", "Run Me", "run-icon"},
      // No icon of its own: the generic program icon, and no icon location.
      {"Exec=only2\n", dir / "bin2/only2", "Tool", "application-x-executable"},
      {"Exec=\"" + dir / "my apps/prog" + "\" %f\nIcon=/icons/p.png\n", dir / "my apps/prog", "Tool",
       "/icons/p.png"},
      {"Exec=plain\n", "", "", ""},
      {"Exec=missing\n", "", "", ""},
      {"Exec=bin/runme\n", "", "", ""},
      {"Exec=a.desktop\n", "", "", ""},
      {"Name=No program\n", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    Make("apps/Tool.desktop", "[Desktop Entry]\nType=Application\n" + c.entry, 0644);
    const auto program = Resolve(dir / "apps/Tool.desktop");
    EXPECT_EQ(program.has_value(), !c.target.empty());
    if (!program) continue;
    EXPECT_EQ(Utf16ToUtf8(program->target), c.target);
    EXPECT_EQ(Utf16ToUtf8(program->displayName), c.name);
    EXPECT_EQ(Utf16ToUtf8(program->icon), c.icon);
    // Follows from the row itself: the generic icon of the second row must not count as an icon
    // location.
    EXPECT_EQ(program->hasIconLocation, c.entry.find("Icon=") != std::string::npos);
  }
}

TEST_F(ResolveProgramTest, APathIsItselfAProgramOnlyWithAnExecuteBit) {
  const auto program = Resolve(dir / "bin/runme");
  ASSERT_TRUE(program);
  EXPECT_EQ(Utf16ToUtf8(program->target), dir / "bin/runme");
  EXPECT_EQ(Utf16ToUtf8(program->displayName), "runme");
  EXPECT_FALSE(program->hasIconLocation);
  // Both folders were made with mode 0755, so execute bits alone are not enough: the path must
  // also be a file.
  for (const char* name : {"bin/plain", "bin", "missing", "a.desktop"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Resolve(dir / name));
  }
}

// A dropped program is shown by the Name of the application entry that starts it, else by its file name.
TEST_F(ResolveProgramTest, AProgramTakesItsNameFromTheEntryThatStartsIt) {
  Make("apps/run.desktop", "[Desktop Entry]\nName=Run Me\nExec=runme %U\n", 0644);
  zv::ResolvedProgram program;
  // Unlike Resolve, this context names the folder of the entries, so the path of runme can be
  // matched with the entry whose Exec leads to it.
  const zv::ProgramResolveContext context{search, {Utf8ToUtf16(dir / "apps")}, &bad};
  ASSERT_TRUE(zv::ResolveProgram(Utf8ToUtf16(dir / "bin/runme"), context, &program));
  EXPECT_EQ(Utf16ToUtf8(program.displayName), "Run Me");
  ASSERT_TRUE(zv::ResolveProgram(Utf8ToUtf16(dir / "bin2/only2"), context, &program));
  EXPECT_EQ(Utf16ToUtf8(program.displayName), "only2");
}

// A shortcut to a program on a drive that is not there takes the icon of the same path on drive C; without
// that twin it has no icon.
TEST_F(ResolveProgramTest, AShortcutToAnAbsentDriveTakesTheIconFromDriveC) {
  using namespace zvtest::shortcut;
  zvtest::PrivateRoot root;
  const std::string c = root.AddVolume(u"\\Device\\HarddiskVolume1", u'C');
  ASSERT_EQ(::mkdir((c + "/Tools").c_str(), 0755), 0);
  // An empty file without an execute bit is enough for the twin, which only lends its icon: the
  // target keeps drive Q.
  std::ofstream(c + "/Tools/app.exe") << "";
  Make("apps/twin.lnk", Header(kLinkInfo) + LinkInfo("Q:\\Tools\\app.exe"), 0644);
  Make("apps/alone.lnk", Header(kLinkInfo) + LinkInfo("Q:\\Tools\\other.exe"), 0644);
  const auto twin = Resolve(dir / "apps/twin.lnk");
  ASSERT_TRUE(twin);
  EXPECT_EQ(Utf16ToUtf8(twin->target), "Q:\\Tools\\app.exe");
  EXPECT_EQ(Utf16ToUtf8(twin->icon), "application-x-executable");
  // Only the icon depends on the twin; the shortcut without one still resolves.
  const auto alone = Resolve(dir / "apps/alone.lnk");
  ASSERT_TRUE(alone);
  EXPECT_EQ(Utf16ToUtf8(alone->icon), "");
}

// A program on a volume of the driver is named by its drive path, as the service names the programs that read:
// through its entry, dropped by its Linux path, or read back from the file by its drive path.
TEST_F(ResolveProgramTest, AProgramOnAVolumeIsNamedByItsDrivePath) {
  zvtest::PrivateRoot root;
  const std::string s = root.AddVolume(u"\\Device\\HarddiskVolume1", u'S');
  ASSERT_EQ(::mkdir((s + "/Tools").c_str(), 0755), 0);
  std::ofstream(s + "/Tools/reader") << "";
  ASSERT_EQ(::chmod((s + "/Tools/reader").c_str(), 0755), 0);
  Make("apps/reader.desktop", "[Desktop Entry]\nName=Reader\nExec=" + s + "/Tools/reader\nIcon=reader\n", 0644);
  const zv::ProgramResolveContext context{search, {Utf8ToUtf16(dir / "apps")}, &bad};
  // All three spellings must end in the same target and name. The last two do not mention the
  // entry, so "Reader" can only come from the entry folder in the context, where Exec holds the
  // Linux path.
  for (const std::string& path : {dir / "apps/reader.desktop", s + "/Tools/reader", std::string("S:\\Tools\\reader")}) {
    SCOPED_TRACE(path);
    zv::ResolvedProgram program;
    ASSERT_TRUE(zv::ResolveProgram(Utf8ToUtf16(path), context, &program));
    EXPECT_EQ(Utf16ToUtf8(program.target), "S:\\Tools\\reader");
    EXPECT_EQ(Utf16ToUtf8(program.displayName), "Reader");
  }
  EXPECT_EQ(Utf16ToUtf8(Resolve(dir / "bin/runme")->target), dir / "bin/runme");  // on no volume: as it is
}

}  // namespace
