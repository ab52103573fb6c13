/*
 * Checks that a panel's rows, the details of its selected row and the state reported by the driver
 * stay in step. Each test puts volumes into slots, marks them in masks with one bit per slot,
 * starts the driver peer, calls Fill and compares what the view kept. Later steps change the
 * volumes or the volume info and fill again, so each step builds on the rows left by the one
 * before. Three tests route selection changes back into OnDeviceSelected, as a real list would;
 * the details test leaves that out and calls it by hand.
 */
#include "controlpanel/device_list_panel.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "controlpanel/device_images.h"
#include "controlpanel/tests/volume_list_fixture.h"

namespace {

using namespace zv;
using zvtest::PutSlot;

// Keeps the rows as a list control would and logs only appends, text changes and deletions in
// calls. Overlay and selection changes leave no entry there, so a test checks them through the
// rows and selected.
struct RecordingView : DeviceListView {
  struct Row {
    std::u16string text;
    int image;
    int overlay;
  };
  std::vector<Row> rows;
  int selected = -1;
  std::map<int, bool> enabled;
  std::map<int, std::u16string> texts;
  int detailsImage = -1;
  bool lowSpeed = false;
  std::vector<std::string> calls;
  // Runs on every selection change, as a list control reports it on the thread that changed it.
  std::function<void()> onSelect;

  void AppendItem(std::u16string_view text, int image, int overlay) override {
    rows.push_back({std::u16string(text), image, overlay});
    calls.push_back("append");
  }
  void SetItem(int index, std::u16string_view text, int image) override {
    rows.at(static_cast<std::size_t>(index)).text = text;
    rows.at(static_cast<std::size_t>(index)).image = image;
    calls.push_back("set " + std::to_string(index));
  }
  void SetItemOverlay(int index, int overlay) override { rows.at(static_cast<std::size_t>(index)).overlay = overlay; }
  // Keeps the selection on the same row: with row 2 selected, deleting row 0 makes it 1. Deleting
  // the selected row leaves -1 and does not run onSelect, so the panel has to choose a new one.
  void DeleteItem(int index) override {
    rows.erase(rows.begin() + index);
    if (selected == index) selected = -1;
    else if (selected > index) --selected;
    calls.push_back("delete " + std::to_string(index));
  }
  int SelectedItem() const override { return selected; }
  // The index is stored before the callback runs, because the panel reads it back through
  // SelectedItem from inside that call. Setting selected directly skips the callback.
  void SelectItem(int index) override {
    selected = index;
    if (onSelect) onSelect();
  }
  void EnableControl(int id, bool enable) override { enabled[id] = enable; }
  void SetControlText(int id, std::u16string_view text) override { texts[id] = text; }
  void SetDetailsImage(int image) override { detailsImage = image; }
  void SetLowSpeedWarning(bool on) override { lowSpeed = on; }
};

class DeviceListPanelTest : public zvtest::VolumeListTest {
 protected:
  DeviceListPanelTest() {
    // The list is copied whenever the handler runs, so a test can edit volumes between two fills
    // without installing the handler again.
    peer.handlers.volumeList = [this](DioVolumeList& out) { out = volumes; };
  }
  RecordingView view;
  zvtest::NoDisks disks;
  int refreshed = 0;
  // Must stay below the view, the disks and the counter: members are built in the order declared,
  // and the panel is handed all three.
  DeviceListPanel panel{view, disks, [this] { ++refreshed; }};
  DioVolumeList volumes{};
};

TEST_F(DeviceListPanelTest, FillKeepsOneItemPerCacheVolume) {
  view.onSelect = [this] { panel.OnDeviceSelected(); };
  PutSlot(volumes, {0, u"\\Device\\HarddiskVolume1", u'C', u"", 10});  // no cache file: never listed
  PutSlot(volumes, {2, u"\\Device\\HarddiskVolume2", u'D', u"Data", 20});
  PutSlot(volumes, {3, u"\\Device\\HarddiskVolume3", 0, u"", 30});
  PutSlot(volumes, {4, u"\\Device\\HarddiskVolume4", u'R', u"", 40});
  // Bit n stands for slot n, so bits 2, 3 and 4 list three volumes and slot 1 is left out. The
  // managed memory bit of slot 4 replaces its drive text with "System Memory".
  volumes.CacheFileMask = (1u << 2) | (1u << 3) | (1u << 4);
  volumes.CacheLoadedMask = 1u << 2;
  volumes.DisabledMask = 1u << 3;
  volumes.ManagedMemoryMask = 1u << 4;
  peer.Start();

  panel.Fill();
  ASSERT_EQ(view.rows.size(), 3u);
  EXPECT_EQ(view.rows[0].text, u"Data (D:\\)");
  EXPECT_EQ(view.rows[0].overlay, OVERLAY_LOADED);
  EXPECT_EQ(view.rows[0].image, IMAGE_HARD_DISK_DRIVE);
  EXPECT_EQ(view.rows[1].text, u"");  // neither letter nor label
  EXPECT_EQ(view.rows[1].overlay, OVERLAY_DISABLED);
  EXPECT_EQ(view.rows[1].image, IMAGE_HARD_DISK);
  EXPECT_EQ(view.rows[2].text, u"System Memory");
  EXPECT_EQ(view.rows[2].image, IMAGE_SYSTEM_MEMORY);
  EXPECT_EQ(view.rows[2].overlay, OVERLAY_NOT_LOADED);
  EXPECT_EQ(view.selected, 0);
  EXPECT_EQ(view.texts[IDC_DEVICE_TITLE], u"Data Hard disk (Active)");
  EXPECT_TRUE(view.enabled[IDC_DEVICE_LIST_COMMAND]);

  // D: loses its cache file, the nameless volume gets a letter: one item goes, one is renamed, none added.
  volumes.CacheFileMask &= ~(1u << 2);
  // Letters count from 1 here: N is 13 places after A, which gives 14.
  volumes.Slots[3].DriveIndex = u'N' - u'A' + 1;
  volumes.CacheLoadedMask = 1u << 3;
  volumes.DisabledMask = 0;
  view.calls.clear();
  panel.Fill();
  // The remaining rows are updated at their old indexes, 1 and 2, before row 0 is deleted;
  // deleting first would shift them to 0 and 1. The deleted row was the selected one, so the
  // selection of 0 checked below was made anew by the fill.
  EXPECT_EQ(view.calls, (std::vector<std::string>{"set 1", "set 2", "delete 0"}));
  ASSERT_EQ(view.rows.size(), 2u);
  EXPECT_EQ(view.rows[0].text, u"N:\\");
  EXPECT_EQ(view.rows[0].overlay, OVERLAY_LOADED);
  // The volume ids must stay parallel to the rows, since a row's index is what leads back to its
  // volume.
  EXPECT_EQ(panel.ItemVolumes(), (std::vector<ULONGLONG>{30, 40}));
  EXPECT_EQ(view.selected, 0);

  // Without the driver nothing changes.
  peer.Stop();
  ResetDriverLinkForTests();
  view.calls.clear();
  panel.Fill();
  EXPECT_TRUE(view.calls.empty());
  EXPECT_EQ(view.rows.size(), 2u);

  // With no cache volume left the list empties and its command is off.
  volumes.CacheFileMask = 0;
  peer.Start();
  panel.Fill();
  EXPECT_TRUE(view.rows.empty());
  EXPECT_FALSE(view.enabled[IDC_DEVICE_LIST_COMMAND]);
}

TEST_F(DeviceListPanelTest, DetailsOfTheSelectedDevice) {
  PutSlot(volumes, {1, u"\\Device\\HarddiskVolume2", u'D', u"", 20});
  volumes.CacheFileMask = volumes.CacheLoadedMask = 1u << 1;
  peer.Start();
  panel.Fill();
  ASSERT_EQ(view.selected, 0);
  const int refreshedByFill = refreshed;

  // The first two rows sit on either side of the warning limit: both speeds divided by 1024 show
  // as 2441, yet only the one below 2,500,000 warns. A speed of -1 shows "n/a" and 0 shows "-".
  // With no cache size, even a good speed shows "n/a".
  const struct {
    ULONGLONG cacheBytes;
    LONG speed;
    const char16_t* size;
    const char16_t* speedText;
    bool low;
  } rows[] = {
      {256ull << 20, 2'499'999, u"256 MB", u"2441 KB/s Warning! Low speed!", true},
      {256ull << 20, 2'500'000, u"256 MB", u"2441 KB/s", false},
      {256ull << 20, -1, u"256 MB", u"n/a", false},
      {256ull << 20, 0, u"256 MB", u"-", false},
      {0, 2'500'000, u"n/a", u"n/a", false},
  };
  for (const auto& row : rows) {
    peer.handlers.volumeInfo.CacheFileSize = row.cacheBytes;
    peer.handlers.volumeInfo.RandomReadSpeed = row.speed;
    // Set to the opposite of the expected value, so the check passes only if the panel writes the
    // flag on every call, also when it has to clear it.
    view.lowSpeed = !row.low;
    panel.OnDeviceSelected();
    EXPECT_EQ(view.texts[IDC_DEVICE_CACHE_SIZE], row.size) << row.speed;
    EXPECT_EQ(view.texts[IDC_DEVICE_READ_SPEED], row.speedText) << row.speed;
    EXPECT_EQ(view.lowSpeed, row.low) << row.speed;
  }
  EXPECT_EQ(view.texts[IDC_DEVICE_TITLE], u"D:\\ Hard disk (Active)");
  EXPECT_EQ(view.detailsImage, IMAGE_HARD_DISK_DRIVE);
  EXPECT_TRUE(view.enabled[IDC_DEVICE_COMMAND]);
  // Each of the five calls refreshes exactly once; the count is taken after Fill so that its own
  // refreshes do not matter.
  EXPECT_EQ(refreshed, refreshedByFill + 5);

  view.selected = -1;
  panel.OnDeviceSelected();
  EXPECT_FALSE(view.enabled[IDC_DEVICE_COMMAND]);
  EXPECT_EQ(view.texts[IDC_DEVICE_TITLE], u"None selected");
  for (int id : {IDC_DEVICE_CACHE_SIZE, IDC_DEVICE_READ_SPEED, IDC_DEVICE_FILL_LEVEL}) EXPECT_EQ(view.texts[id], u"-");
  EXPECT_EQ(view.detailsImage, IMAGE_PROGRAM);
}

TEST_F(DeviceListPanelTest, TheSelectedDevicesDetailsFollowItsStateAtEachFill) {
  view.onSelect = [this] { panel.OnDeviceSelected(); };
  PutSlot(volumes, {1, u"\\Device\\HarddiskVolume2", u'D', u"", 20});
  volumes.CacheFileMask = volumes.CacheLoadedMask = 1u << 1;
  peer.handlers.volumeInfo.CacheFileSize = 64ull << 20;
  peer.Start();
  panel.Fill();
  ASSERT_EQ(view.selected, 0);
  EXPECT_EQ(view.texts[IDC_DEVICE_TITLE], u"D:\\ Hard disk (Active)");

  // Disabled from the list's menu: the item's overlay and the details change together.
  volumes.CacheLoadedMask = 0;
  volumes.DisabledMask = 1u << 1;
  // The row and its selection are the same as before, so the title can only change if a fill also
  // renews the details of a row that stays selected.
  panel.Fill();
  EXPECT_EQ(view.rows[0].overlay, OVERLAY_DISABLED);
  EXPECT_EQ(view.texts[IDC_DEVICE_TITLE], u"D:\\ Hard disk (Inactive)");

  volumes.CacheLoadedMask = 1u << 1;
  volumes.DisabledMask = 0;
  peer.handlers.volumeInfo.CacheFileSize = 128ull << 20;
  panel.Fill();
  EXPECT_EQ(view.texts[IDC_DEVICE_TITLE], u"D:\\ Hard disk (Active)");
  EXPECT_EQ(view.texts[IDC_DEVICE_CACHE_SIZE], u"128 MB");
}

// Without its driver the window cannot tell whether a cache is loaded: it says so, and the next fill of a driver
// that answers again shows the state once more.
TEST_F(DeviceListPanelTest, WhileTheDriverIsGoneTheCacheStateIsShownAsUnknown) {
  view.onSelect = [this] { panel.OnDeviceSelected(); };
  PutSlot(volumes, {1, u"\\Device\\HarddiskVolume2", u'D', u"", 20});
  PutSlot(volumes, {2, u"\\Device\\HarddiskVolume3", u'E', u"Stick", 30});
  // Both caches count as loaded, so the "Unknown" titles later can come only from losing the
  // driver.
  volumes.CacheFileMask = volumes.CacheLoadedMask = (1u << 1) | (1u << 2);
  volumes.RemovableMask = 1u << 2;
  peer.handlers.volumeInfo.CacheFileSize = 256ull << 20;
  // Below the 2,500,000 limit, so the warning is on before the driver goes and its clearing can be
  // seen.
  peer.handlers.volumeInfo.RandomReadSpeed = 1'000'000;
  peer.Start();
  panel.Fill();
  ASSERT_EQ(view.rows.size(), 2u);
  EXPECT_EQ(view.texts[IDC_DEVICE_CACHE_SIZE], u"256 MB");
  EXPECT_TRUE(view.lowSpeed);
  view.texts[IDC_DEVICE_FILL_LEVEL] = u"40%";  // as the status refresh wrote it

  // Every figure came from the driver: none outlives it.
  peer.Stop();
  // The rows and their names stay; only what depended on the driver is blanked. The fill level is
  // included, though this test wrote it itself.
  panel.DriverLost();
  EXPECT_EQ(view.rows[0].overlay, OVERLAY_NONE);
  EXPECT_EQ(view.rows[1].overlay, OVERLAY_NONE);
  EXPECT_EQ(view.texts[IDC_DEVICE_TITLE], u"D:\\ Hard disk (Unknown)");
  for (int id : {IDC_DEVICE_CACHE_SIZE, IDC_DEVICE_READ_SPEED, IDC_DEVICE_FILL_LEVEL}) EXPECT_EQ(view.texts[id], u"-");
  EXPECT_FALSE(view.lowSpeed);
  // Choosing another row while the driver is gone must also give "Unknown", not the state from the
  // last fill.
  view.selected = 1;
  panel.OnDeviceSelected();
  EXPECT_EQ(view.texts[IDC_DEVICE_TITLE], u"Stick Removable (Unknown)");

  peer.Start();
  // The second row is still selected, so the fill has to bring back its title as well as both
  // overlays.
  panel.Fill();
  EXPECT_EQ(view.rows[0].overlay, OVERLAY_LOADED);
  EXPECT_EQ(view.rows[1].overlay, OVERLAY_LOADED);
  EXPECT_EQ(view.texts[IDC_DEVICE_TITLE], u"Stick Removable (Active)");
}

}  // namespace
