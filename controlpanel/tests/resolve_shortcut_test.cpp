/*
 * Runs the shortcut resolver over real files in a temporary directory and checks both its answer
 * and what it leaves in the bad shortcut list. The fixture lays out a program folder, a shortcut
 * folder and an icon, and each test writes .lnk or .desktop bytes, resolves them by path and then
 * asks the list about the same path. The list is shared by the calls within one test, so a resolve
 * has to come before the check of what it recorded.
 */
#include "controlpanel/resolve_shortcut.h"

#include "controlpanel/tests/shortcut_bytes.h"
#include "platform/base/utf.h"
#include "testsupport/scoped_env.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zvtest::shortcut;
using zv::Utf16ToUtf8;
using zv::Utf8ToUtf16;

class ResolveShortcutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* folder : {"bin", "apps", "icons"}) ASSERT_EQ(::mkdir((dir / folder).c_str(), 0755), 0);
    Make("bin/runme", "", 0755);
    Make("icons/app.ico", "icon", 0644);
    search.folders = {Utf8ToUtf16(dir / "bin")};
  }
  // The temporary stream is destroyed at the end of its statement, so the bytes are on file before
  // chmod runs. Truncation lets a test rewrite a file it made earlier, and chmod sets the exact
  // mode whatever the umask is.
  void Make(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_EQ(::chmod((dir / name).c_str(), mode), 0);
  }
  // Turns the bool and out-parameter into an optional, and passes the fixture's own list, so a
  // failure here can leave a record that later calls see.
  std::optional<zv::ResolvedShortcut> Resolve(const std::string& name) {
    zv::ResolvedShortcut shortcut;
    if (!zv::ResolveShortcut(Utf8ToUtf16(dir / name), search, bad, &shortcut)) return std::nullopt;
    return shortcut;
  }

  zvtest::TempDir dir{"shortcuts"};
  zv::ProgramSearchFolders search;
  // Built from dir, so it must stay declared after it: members are initialized in declaration
  // order.
  zv::BadShortcutList bad{dir / "badlnk.dat"};
  zvtest::ScopedEnv apps{"ZV_TEST_APPS", "C:\\Apps"};
};

// What each kind of shortcut leads to; every one that leads to no program is recorded as bad.
TEST_F(ResolveShortcutTest, ShortcutsLeadToTheirProgramOrAreRecordedBad) {
  struct Case {
    const char* name;  // file name in apps/
    std::string bytes;
    // Also decides the bad list check: an empty target expects both no result and a record.
    std::string target;  // empty: no program
    std::string icon;
    bool hasIconLocation;
    std::string displayName;
  };
  const std::string icon = dir / "icons/app.ico";
  // The truncated file keeps 90 bytes: the 76-byte header and 14 of the LinkInfo's own 28-byte
  // header. The installer file does carry a LinkInfo, but its flags are 0, so nothing announces
  // it. The missing icon file still yields its program, with an empty icon while hasIconLocation
  // stays true.
  const std::vector<Case> cases = {
      {"local.lnk", Header(kLinkInfo) + LinkInfo("C:\\Program Files\\App\\app.exe"),
       "C:\\Program Files\\App\\app.exe", "", false, ""},
      {"upper.LNK", Header(kLinkInfo) + LinkInfo("C:\\A\\", "B.EXE"), "C:\\A\\B.EXE", "", false, ""},
      {"environment.lnk", Header(kLinkInfo) + LinkInfo("%ZV_TEST_APPS%\\tool.exe"), "C:\\Apps\\tool.exe", "",
       false, ""},
      {"icon.lnk",
       Header(kLinkInfo | kName | kIcon | kUnicode) + LinkInfo("C:\\a.exe") + Wide(u"Жук") +
           Wide(Utf8ToUtf16(icon)),
       "C:\\a.exe", icon, true, ""},
      {"missing icon.lnk",
       Header(kLinkInfo | kIcon | kUnicode) + LinkInfo("C:\\a.exe") + Wide(u"C:\\nowhere\\a.ico"), "C:\\a.exe",
       "", true, ""},
      {"Жук.lnk", Header(kLinkInfo) + LinkInfo("C:\\\xD0\x96\\\xD0\xB6.exe"), "C:\\Ж\\ж.exe", "", false, ""},
      {"network.lnk", Header(kLinkInfo) + NetworkLinkInfo("\\\\SERVER\\share", "tools\\net.exe"),
       "\\\\SERVER\\share\\tools\\net.exe", "", false, ""},
      {"document.lnk", Header(kLinkInfo) + LinkInfo("C:\\letter.txt"), "", "", false, ""},
      {"installer.lnk", Header(0) + LinkInfo("C:\\a.exe"), "", "", false, ""},
      {"id list.lnk", Header(kIdList) + IdList(), "", "", false, ""},
      {"truncated.lnk", (Header(kLinkInfo) + LinkInfo("C:\\a.exe")).substr(0, 90), "", "", false, ""},
      {"entry.desktop", "[Desktop Entry]\nName=Run Me\nExec=runme %U\nIcon=run-icon\n", dir / "bin/runme",
       "run-icon", true, "Run Me"},
      {"no icon.desktop", "[Desktop Entry]\nExec=runme\n", dir / "bin/runme", "", false, ""},
      {"gone.desktop", "[Desktop Entry]\nExec=gone\n", "", "", false, ""},
  };
  for (const auto& c : cases) Make(std::string("apps/") + c.name, c.bytes);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto shortcut = Resolve(std::string("apps/") + c.name);
    EXPECT_EQ(shortcut.has_value(), !c.target.empty());
    // Must follow Resolve, which is what adds the record.
    EXPECT_EQ(bad.IsBadShortcut(Utf8ToUtf16(dir / "apps/" + c.name)), c.target.empty());
    if (!shortcut) continue;
    EXPECT_EQ(Utf16ToUtf8(shortcut->target), c.target);
    EXPECT_EQ(Utf16ToUtf8(shortcut->icon), c.icon);
    EXPECT_EQ(shortcut->hasIconLocation, c.hasIconLocation);
    EXPECT_EQ(Utf16ToUtf8(shortcut->displayName), c.displayName);
  }
  // Names without a shortcut extension are refused but not recorded, whether the file exists, as
  // the first two do, or not, as with a.l.
  for (const char* other : {"bin/runme", "icons/app.ico", "a.l"}) {
    SCOPED_TRACE(other);
    EXPECT_FALSE(Resolve(other));
    EXPECT_FALSE(bad.IsBadShortcut(Utf8ToUtf16(dir / other)));
  }
}

// A bad shortcut is not opened again, in this run or the next: mending the file does not bring it back.
TEST_F(ResolveShortcutTest, ABadShortcutIsNotReadAgain) {
  // A text document is no program, so the first resolve records this path.
  Make("apps/later.lnk", Header(kLinkInfo) + LinkInfo("C:\\letter.txt"));
  EXPECT_FALSE(Resolve("apps/later.lnk"));
  bad.SaveBadShortcuts();
  Make("apps/later.lnk", Header(kLinkInfo) + LinkInfo("C:\\a.exe"));
  EXPECT_FALSE(Resolve("apps/later.lnk"));
  // A new list object shares no memory with bad, so the refusal below can come only from what was
  // saved to badlnk.dat.
  zv::BadShortcutList nextRun(dir / "badlnk.dat");
  zv::ResolvedShortcut shortcut;
  EXPECT_FALSE(zv::ResolveShortcut(Utf8ToUtf16(dir / "apps/later.lnk"), search, nextRun, &shortcut));
}

// The fallback needs nothing set up on the calling thread: a network shortcut resolves on a fresh thread as it
// does on the test's own, and is not recorded as bad there.
TEST_F(ResolveShortcutTest, TheFallbackWorksOnEveryThread) {
  Make("apps/network.lnk", Header(kLinkInfo) + NetworkLinkInfo("\\\\SERVER\\share", "net.exe"));
  std::optional<zv::ResolvedShortcut> onThread;
  // The lambda writes a local by reference, so the join must come before onThread is read.
  std::thread([&] { onThread = Resolve("apps/network.lnk"); }).join();
  ASSERT_TRUE(onThread);
  EXPECT_EQ(Utf16ToUtf8(onThread->target), "\\\\SERVER\\share\\net.exe");
  EXPECT_FALSE(bad.IsBadShortcut(Utf8ToUtf16(dir / "apps/network.lnk")));
}

}  // namespace
