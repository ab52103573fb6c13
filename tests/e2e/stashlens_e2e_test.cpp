// The cache content viewer's list on the cache file the real service built through the real daemon: every
// entry verifies, a changed source byte shows, the tables check out, compare and save give their statuses, an
// entry marked for deletion is no longer served by the driver, and an emptied file is one the driver loads
// again, with caching on after each command.
#include <filesystem>
#include <string>

#include "common/cache_file.h"
#include "controlpanel/caching_switch.h"
#include "platform/base/upcase.h"
#include "platform/base/utf.h"
#include "tests/e2e/service_world.h"
#include "viewers/stashlens/content_check.h"
#include "viewers/stashlens/stashlens_presenter.h"
#include "viewers/stashlens/tests/stashlens_fakes.h"

namespace zvtest {
namespace {

class StashlensBesideService : public ServiceBesideZenvar {
 protected:
  // Big enough to keep 8192 pages of directory when emptied, whatever the sector size.
  StashlensBesideService() { cacheBytes = 40 << 20; }

  // The viewer's list over D:'s cache file, with the driver's caching switch.
  struct Viewer {
    explicit Viewer(const std::u16string& path)
        : window(log),
          frame(frameView, clipboard, window, zv::StashlensAccelerators(), zv::ID_SELECT_ALL),
          view(path, {frame, window, caching, window, window, [](const std::u16string&) {}}) {
      frame.SetListView(&view);
      frame.Create();
    }
    int Row(const std::string& name) {
      for (int row = 0; row < frame.List().RowCount(); ++row)
        if (zv::Upcase(frame.List().Text(row, zv::kColName)).ends_with(zv::Upcase(zv::Utf8ToUtf16(name)))) return row;
      return -1;
    }
    void Select(int row) {
      for (int r = 0; r < frame.List().RowCount(); ++r) frame.List().SetSelected(r, r == row);
    }
    std::u16string Status(int row) { return frame.List().Text(row, zv::kColStatus); }

    Log log;
    FakeWindow window;
    RecordingFrameView frameView;
    RecordingClipboard clipboard;
    zv::DriverCachingSwitch caching;
    zv::viewers::ViewerFrame frame;
    zv::CStashlensView view;
  };

  std::u16string CachePath() const {
    return u"D:\\ZENVARO\\" + zv::Utf8ToUtf16(std::filesystem::path(CacheFilePath()).filename().string());
  }

  // Whether reading the file through the view, unbuffered, was served from the cache.
  bool ServedFromCache(const std::string& name) {
    const ULONGLONG before = Stat().CacheReads;
    EXPECT_TRUE(ReadAll(sourceView + "/" + name, true) == sourceFiles[name]) << name;
    return ULONGLONG{Stat().CacheReads} > before;
  }
};

TEST_F(StashlensBesideService, TheListChecksMarksAndEmptiesTheCacheFileTheServiceBuilt) {
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  ASSERT_TRUE(ReadUntilStored()) << "the journal did not reach the statistics database";
  ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded));
  ASSERT_EQ(Service({"-stop"}), 0);  // no build of its own rewrites the file under the viewer
  ASSERT_TRUE(ServedFromCache("readme.txt"));

  Viewer viewer(CachePath());
  ASSERT_EQ(viewer.frame.List().RowCount(), static_cast<int>(sourceFiles.size()));
  viewer.frame.SelectAllItems();
  viewer.view.OnCommand(zv::ID_VERIFY_CONTENT);
  for (int row = 0; row < viewer.frame.List().RowCount(); ++row)
    EXPECT_EQ(viewer.Status(row), zv::kVerifyOk) << Narrow(viewer.frame.List().Text(row, zv::kColName));
  EXPECT_TRUE(WaitUntil(CachingOnWithCacheLoaded)) << "caching is not on again after the check";

  viewer.view.OnCommand(zv::ID_CHECK_TABLES);
  ASSERT_FALSE(viewer.window.messages.empty());
  EXPECT_EQ(viewer.window.messages.back().icon, zv::ui::MessageIcon::Information) << "the tables do not check out";

  // One byte of a source changed, its size kept.
  const std::string name = "apps/small.dll";
  std::string changed = sourceFiles[name];
  changed[1234] ^= 1;
  WriteAll(sourceDir + "/" + name, changed);
  const int small = viewer.Row("small.dll");
  ASSERT_GE(small, 0);
  viewer.Select(small);
  viewer.view.OnCommand(zv::ID_VERIFY_CONTENT);
  EXPECT_EQ(viewer.Status(small), zv::kVerifyContent);

  // Compared with their sources: the rewritten file has another time. Saved: the entry holds the file.
  viewer.frame.SelectAllItems();
  viewer.view.OnCommand(zv::ID_COMPARE_WITH_SOURCES);
  EXPECT_EQ(viewer.Status(small), zv::kSourceTime);
  const int tool = viewer.Row("tool.bin");
  ASSERT_GE(tool, 0);
  EXPECT_EQ(viewer.Status(tool), zv::kSourceOk);
  viewer.Select(tool);
  viewer.window.answers = {zv::Utf8ToUtf16(root->path() + "/saved.bin")};
  viewer.view.OnCommand(zv::ID_SAVE_CONTENT);
  EXPECT_EQ(viewer.Status(tool), u"S");
  EXPECT_TRUE(ReadAll(root->path() + "/saved.bin") == sourceFiles["apps/tool.bin"]);

  // Marked for deletion: the driver serves it no more, and the other files still.
  ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded));
  const int readme = viewer.Row("readme.txt");
  ASSERT_GE(readme, 0);
  viewer.Select(readme);
  viewer.view.OnCommand(zv::ID_MARK_FOR_DELETION);
  EXPECT_EQ(viewer.Status(readme), u"D");
  ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded)) << "caching is not on again after the mark";
  EXPECT_FALSE(ServedFromCache("readme.txt"));
  EXPECT_TRUE(ServedFromCache("apps/tool.bin"));

  // Emptied: a valid file without entries, which the driver loads again and serves nothing from.
  viewer.view.OnCommand(zv::ID_EMPTY_CACHE_FILE);
  zv::CacheFile emptied;
  HANDLE file = emptied.Open(CachePath().c_str(), false);
  ASSERT_NE(file, nullptr) << "the emptied file does not read";
  CloseHandle(file);
  EXPECT_EQ(emptied.Header.EntryCount, 0u);
  ASSERT_EQ(emptied.FreeList.size(), 1u);
  EXPECT_EQ(emptied.FreeList[0].StartPage, 8192u);
  EXPECT_EQ(std::uint64_t{emptied.FreeList[0].StartPage} + emptied.FreeList[0].PageCount,
            emptied.Header.FileSize / emptied.Header.PageSize);
  ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded)) << "the driver did not load the emptied file";
  EXPECT_FALSE(ServedFromCache("apps/tool.bin"));
}

}  // namespace
}  // namespace zvtest
