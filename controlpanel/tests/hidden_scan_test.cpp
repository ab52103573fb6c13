#include "controlpanel/hidden_scan.h"

#include "controlpanel/tests/shortcut_bytes.h"
#include "platform/base/utf.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

namespace {

using namespace zvtest::shortcut;
using zv::Utf8ToUtf16;

// The scan classifies every shortcut and stores the bad ones in the file when it ends, so the next run
// skips them too.
TEST(HiddenScan, RecordsBadShortcutsAndSavesThemAtItsEnd) {
  const zvtest::TempDir dir("hidden");
  ASSERT_EQ(::mkdir((dir / "menu").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dir / "menu/sub").c_str(), 0755), 0);
  std::ofstream(dir / "menu/good.lnk", std::ios::binary) << Header(kLinkInfo) + LinkInfo("C:\\a.exe");
  std::ofstream(dir / "menu/sub/letter.lnk", std::ios::binary) << Header(kLinkInfo) + LinkInfo("C:\\a.txt");
  std::ofstream(dir / "menu/sub/gone.desktop") << "[Desktop Entry]\nExec=not-installed-anywhere\n";
  zv::BadShortcutList bad(dir / "badlnk.dat");
  {
    zv::HiddenScan scan({Utf8ToUtf16(dir / "menu")}, {}, bad);
    ASSERT_TRUE(scan.WaitFinished(std::chrono::seconds(30)));
  }
  zv::BadShortcutList nextRun(dir / "badlnk.dat");
  EXPECT_TRUE(nextRun.IsBadShortcut(Utf8ToUtf16(dir / "menu/sub/letter.lnk")));
  EXPECT_TRUE(nextRun.IsBadShortcut(Utf8ToUtf16(dir / "menu/sub/gone.desktop")));
  EXPECT_FALSE(nextRun.IsBadShortcut(Utf8ToUtf16(dir / "menu/good.lnk")));
}

// Its owner stops it: the thread ends before its next file and the owner waits for it.
TEST(HiddenScan, StopsWhenItsOwnerAsks) {
  const zvtest::TempDir dir("hidden");
  ASSERT_EQ(::mkdir((dir / "menu").c_str(), 0755), 0);
  for (int i = 0; i < 2000; ++i) std::ofstream(dir / ("menu/" + std::to_string(i) + ".lnk")) << "x";
  zv::BadShortcutList bad(dir / "badlnk.dat");
  zv::HiddenScan scan({Utf8ToUtf16(dir / "menu")}, {}, bad);
  EXPECT_TRUE(scan.Stop(std::chrono::seconds(30)));
  EXPECT_TRUE(scan.Stop(std::chrono::seconds(0)));
}

}  // namespace
