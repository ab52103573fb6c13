/*
 * Exercises the device configuration dialog by setting controls in a recording view, calling the
 * matching handlers and checking the view, the edited devices and the allocation requests. The
 * fixture supplies a fake machine, probes, wizard and message box, which a test changes before
 * Open builds the dialog. The dialog keeps two sets of devices, the current ones and an edited
 * copy; handlers change the copy, and Apply passes both to the allocation. Speed measurements run
 * in the background and reach the dialog through a queued poster that the test drains by hand.
 */
#include "controlpanel/conf_dev_dlg.h"

#include "controlpanel/device_images.h"
#include "controlpanel/device_probes.h"
#include "controlpanel/tests/conf_dev_fakes.h"
#include "platform/base/utf.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "ui/resource_string.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace zv;
using zvtest::RecordingConfDevView;

constexpr std::uint64_t MiB = 1ull << 20;

// A letter of 0 becomes '@', the mark for a partition without a drive letter; the dialog then
// lists it by its label.
PartitionRecord Partition(std::u16string device, char16_t letter, ULONGLONG volumeId, std::uint64_t cacheFile = 0) {
  PartitionRecord p;
  p.DeviceName = std::move(device);
  p.DriveLetter = letter ? letter : u'@';
  p.VolumeId = volumeId;
  p.CacheFileSize = cacheFile;
  return p;
}

// The defaults describe a device without a cache: size 0 and partition index -1. A test that gives
// it a cache passes the state, size and partition together.
DeviceRecord Device(ULONG kind, std::vector<PartitionRecord> partitions, ULONG state = DEVICE_STATE_NO_CACHE_FILE,
                    std::uint64_t cacheSize = 0, int cachePartition = -1) {
  DeviceRecord d;
  d.Kind = kind;
  d.State = state;
  d.Partitions = std::move(partitions);
  d.CacheSize = cacheSize;
  d.CachePartition = cachePartition;
  return d;
}

std::u16string Root(const std::u16string& device) { return u"\\\\?\\GLOBALROOT" + device + u"\\"; }

// The dialog over a machine the test sets before OnInitDialog: by default one ext4 hard disk partition
// "\Device\HarddiskVolume2" (E:) with 20000 MB free of 40000 MB, 4096 MB of memory of which 3000 MB free.
class ConfDevDlgTest : public ::testing::Test {
 protected:
  ConfDevDlgTest() {
    // The texts compared in these tests come from the program's string resources, so they must be
    // loaded before a dialog is opened.
    EXPECT_TRUE(win32::SetProgramResources(BuiltInResourceText()));
    AddDisk(u"\\Device\\HarddiskVolume2", u"ext4", 20000, 40000);
    system.devices.Devices = {Device(DEVICE_KIND_HARD_DISK, {Partition(u"\\Device\\HarddiskVolume2", u'E', 2)})};
    system.memory = PhysicalMemory{3000 * MiB, 4096 * MiB};
    // A non-zero speed makes measurements succeed by default; a test sets it to 0 to make them
    // fail.
    probes.readSpeed = 30'000'000;
    probes.seekTime = 100;
    // Lets the fake wizard note whether the dialog was visible while the wizard ran, which cannot
    // be seen afterwards.
    wizard.dialogVisible = [this] { return view.visible; };
  }
  ~ConfDevDlgTest() override {
    // The dialog goes first, so that the results still queued run when it no longer exists and
    // have to cope with that.
    dialog.reset();
    poster.RunAll();  // results of measurements the dialog no longer waits for are dropped
  }

 public:
  // Space and file system are separate maps under the same key, so a test can erase just the file
  // system to play an unknown one.
  void AddDisk(const std::u16string& device, const std::u16string& fs, std::uint64_t freeMB, std::uint64_t totalMB) {
    system.space[Root(device)] = {freeMB * MiB, totalMB * MiB};
    system.fileSystems[Root(device)] = fs;
  }

  // Can be called again within a test: a new dialog replaces the old one but keeps the same fakes,
  // whose recorded state carries over unless the test resets it.
  CConfDevDlg& Open() {
    dialog = std::make_unique<CConfDevDlg>(CConfDevDlg::Ports{view, messages, help, poster, system, probes, allocation,
                                                              wizard, [](unsigned id) { return ui::ResourceString(id); },
                                                              hiddenMemory});
    dialog->OnInitDialog();
    return *dialog;
  }
  // As with the helpers below, the view is changed first and the handler called second, because
  // the handler takes no argument and finds the new value in the view.
  void Select(int device) {
    view.SelectDevice(device);
    dialog->OnDeviceSelected();
  }
  void Type(int megabytes) {
    view.SetSizeValue(megabytes);
    dialog->OnSizeEdited();
  }
  void Slide(int position) {
    view.SetSliderPosition(position);
    dialog->OnSliderMoved();
  }
  // Flips the box before the handler runs, as a self-toggling check box does. The handler may flip
  // it back, as it does when a warning is declined.
  void Click(int id) {
    view.SetChecked(id, !view.IsChecked(id));
    if (id == IDC_CONF_USE) dialog->OnUseClicked();
    else dialog->OnOptionClicked();
  }
  // Looks into the edited copy, not the devices in force; at() throws on a bad index instead of
  // reading past the end.
  const DeviceRecord& Edited(int i) { return dialog->Edited().Devices.at(static_cast<std::size_t>(i)); }
  std::u16string Text(int id) { return view.ControlText(id); }

  RecordingConfDevView view;
  zvtest::RecordingMessages messages;
  zvtest::RecordingHelpOpener help;
  zvtest::QueuedPoster poster;
  zvtest::FakeDeviceConfigSystem system;
  zvtest::FakeDeviceProbes probes;
  zvtest::RecordingAllocation allocation;
  zvtest::FakeWizard wizard;
  // The dialog is given this flag itself, not a copy, and clears it when detection fails, so the
  // choice outlives the dialog.
  bool hiddenMemory = true;
  // Last member on purpose, since the dialog refers to the fakes declared above it.
  std::unique_ptr<CConfDevDlg> dialog;
};

TEST_F(ConfDevDlgTest, WithoutDevicesSaysSoAndEnds) {
  system.devices.Devices.clear();
  Open();
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text,
            u"There are no devices found or available to be used for caching.\n\nPlease plug-in your flash drive "
            u"or memory card and retry.");
  EXPECT_EQ(messages.shown[0].caption, u"Zenvaro : Control Panel");
  EXPECT_EQ(messages.shown[0].icon, ui::MessageIcon::Error);
  EXPECT_EQ(view.ended, ID_CANCEL);
}

TEST_F(ConfDevDlgTest, ListsTheDevicesAndSelectsTheFirst) {
  system.devices.Devices.push_back(Device(DEVICE_KIND_SYSTEM_MEMORY, {Partition(u"\\Device\\HarddiskVolume1", u'C', 1)},
                                          DEVICE_STATE_LOADED, 512 * MiB, 0));
  AddDisk(u"\\Device\\HarddiskVolume1", u"ext4", 9000, 10000);
  Open();
  ASSERT_EQ(view.devices.size(), 2u);
  EXPECT_EQ(view.devices[0].text, u"E:\\");
  EXPECT_EQ(view.devices[0].overlay, 0);
  EXPECT_EQ(view.devices[1].text, u"System Memory");
  EXPECT_EQ(view.devices[1].image, IMAGE_SYSTEM_MEMORY);
  EXPECT_EQ(view.devices[1].overlay, OVERLAY_LOADED);
  EXPECT_EQ(view.selectedDevice, 0);
  EXPECT_EQ(view.ended, 0);
  EXPECT_EQ(view.descriptionImage, IMAGE_HARD_DISK);
  // Compares only the opening of the description, enough to tell which device's text was chosen.
  EXPECT_EQ(Text(IDC_CONF_DESCRIPTION).substr(0, 38), u"An additional hard disk cache will usu");
  EXPECT_FALSE(view.IsChecked(IDC_CONF_USE));
  EXPECT_FALSE(view.Enabled(IDC_CONF_SLIDER));
  EXPECT_FALSE(view.Enabled(IDC_CONF_APPLY));
}

// The largest size offered by the partition's file system and free space (its own cache file counts as free).
struct MaximumCase {
  const char* name;
  // Empty stands for a file system the machine cannot name, which gets the same 4095 MB limit as
  // FAT.
  std::optional<std::u16string> fileSystem;
  std::uint64_t freeMB;
  std::uint64_t cacheFileMB;
  int maximum;
  int step;
};

void PrintTo(const MaximumCase& c, std::ostream* os) { *os << c.name; }

// Combines the dialog fixture with a parameter, so each case starts from a fresh default machine.
class ConfDevMaximumTest : public ConfDevDlgTest, public ::testing::WithParamInterface<MaximumCase> {};

TEST_P(ConfDevMaximumTest, OffersWhatThePartitionCanHold) {
  const MaximumCase& c = GetParam();
  const std::u16string root = Root(u"\\Device\\HarddiskVolume2");
  system.space[root] = {c.freeMB * MiB, 50000 * MiB};
  if (c.fileSystem) system.fileSystems[root] = *c.fileSystem;
  else system.fileSystems.erase(root);
  system.devices.Devices[0].Partitions[0].CacheFileSize = c.cacheFileMB * MiB;
  Open();
  EXPECT_EQ(dialog->Maximum(), c.maximum);
  EXPECT_EQ(dialog->Step(), c.step);
  EXPECT_EQ(view.sizeHigh, c.maximum);
  // Integer division: 10000 MB at a step of 256 gives 39 positions, and 4 MB at a step of 16 gives
  // 0, a slider that cannot move.
  EXPECT_EQ(view.sliderPositions, c.maximum / c.step);
  EXPECT_EQ(view.sliderTicks, 4);
  // The proposed size is capped at 4096 MB even where the partition would hold more.
  EXPECT_EQ(view.size, std::min(c.maximum, 4096));
  EXPECT_EQ(Text(IDC_CONF_FREE_SPACE), Utf8ToUtf16(std::to_string(c.freeMB + c.cacheFileMB)) + u" MB available of 50000 MB total");
}

// Here 100 MB free plus the device's own 2900 MB cache file offers 3000 MB, because that file is
// replaced. With only 1 MB free the scale still ends at 4, not at 1.
INSTANTIATE_TEST_SUITE_P(
    FileSystems, ConfDevMaximumTest,
    ::testing::Values(MaximumCase{"vfat", u"vfat", 10000, 0, 4095, 64}, MaximumCase{"msdos", u"MSDOS", 10000, 0, 4095, 64},
                      MaximumCase{"unknown", std::nullopt, 10000, 0, 4095, 64},
                      MaximumCase{"ext4", u"ext4", 10000, 0, 10000, 256}, MaximumCase{"xfs", u"xfs", 10000, 0, 10000, 256},
                      MaximumCase{"btrfs", u"btrfs", 10000, 0, 10000, 256},
                      MaximumCase{"exfat", u"exfat", 10000, 0, 10000, 256},
                      MaximumCase{"ntfs3", u"ntfs3", 10000, 0, 10000, 256},
                      MaximumCase{"nearly_full", u"ext4", 1, 0, 4, 16},
                      MaximumCase{"own_cache_file_counts", u"ext4", 100, 2900, 3000, 64}),
    [](const auto& info) { return std::string(info.param.name); });

// With 3000 MB and a step of 64 there are 3000 / 64 = 46 positions. Position 45 means 45 * 64 =
// 2880, but the last one means the full 3000 rather than 2944, so the maximum stays reachable by
// slider. A typed 1000 moves the slider to 16 and keeps its exact value.
TEST_F(ConfDevDlgTest, SliderAndFieldFollowEachOtherOnTheScale) {
  system.space[Root(u"\\Device\\HarddiskVolume2")] = {3000 * MiB, 40000 * MiB};
  Open();
  ASSERT_EQ(dialog->Step(), 64);
  ASSERT_EQ(view.sliderPositions, 46);
  Slide(45);
  EXPECT_EQ(view.size, 2880);
  EXPECT_EQ(Edited(0).CacheSize, 2880 * MiB);
  Slide(46);
  EXPECT_EQ(view.size, 3000);
  Type(1000);
  EXPECT_EQ(view.sliderPosition, 16);
  EXPECT_EQ(Edited(0).CacheSize, 1000 * MiB);
}

// A typed size outside 0..maximum is put back into it before it reaches the device.
TEST_F(ConfDevDlgTest, TypedSizesStayOnTheScale) {
  system.space[Root(u"\\Device\\HarddiskVolume2")] = {3000 * MiB, 40000 * MiB};
  Open();
  // Covers both ends of int. The lowest value is written as a subtraction because 2147483648 does
  // not fit an int literal.
  const struct {
    int typed;
    int shown;
  } cases[] = {{-5, 0}, {-2147483647 - 1, 0}, {0, 0}, {100, 100}, {3000, 3000}, {3001, 3000}, {2147483647, 3000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    Type(c.typed);
    EXPECT_EQ(view.size, c.shown);
    EXPECT_EQ(Edited(0).CacheSize, static_cast<std::uint64_t>(c.shown) * MiB);
    // The slider goes to the nearest position: 100 gives (100 + 32) / 64 = 2. For 3000 the sum
    // gives 47, which is held at the last position, 46.
    EXPECT_EQ(view.sliderPosition, std::min((c.shown + 32) / 64, 46));
  }
}

// Sizes are held as unsigned 64-bit bytes, so a -1 that slipped through would turn into an
// enormous request. It must arrive as 0, next to the unchanged 800 MB of the current devices.
TEST_F(ConfDevDlgTest, ApplyNeverAsksForMoreThanTheScaleAfterANegativeSize) {
  system.devices.Devices[0] = Device(DEVICE_KIND_HARD_DISK, {Partition(u"\\Device\\HarddiskVolume2", u'E', 2, 800 * MiB)},
                                     DEVICE_STATE_LOADED, 800 * MiB, 0);
  Open();
  Type(-1);
  dialog->OnApply();
  ASSERT_EQ(allocation.runs.size(), 1u);
  EXPECT_EQ(allocation.runs[0].first.Devices[0].CacheSize, 0u);
  EXPECT_EQ(allocation.runs[0].second.Devices[0].CacheSize, 800 * MiB);
}

// Memory devices: what the machine has, what the cache already holds, and hidden memory.
struct MemoryCase {
  const char* name;
  std::uint64_t availMB, totalMB;
  ULONG state;
  std::uint64_t cacheMB;
  // Available memory plus what the cache already holds, at most 4095 MB: 200 + 700 gives 900.
  int maximum;
  // An existing cache proposes its own size, here 700; with no memory to spare the proposal drops
  // to 0.
  int proposed;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class ConfDevMemoryTest : public ConfDevDlgTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(ConfDevMemoryTest, ProposesAndCapsTheMemoryCache) {
  const MemoryCase& c = GetParam();
  system.devices.Devices = {Device(DEVICE_KIND_SYSTEM_MEMORY, {Partition(u"\\Device\\HarddiskVolume1", u'C', 1)},
                                   c.state, c.cacheMB * MiB, 0)};
  AddDisk(u"\\Device\\HarddiskVolume1", u"ext4", 100000, 200000);
  system.memory = PhysicalMemory{c.availMB * MiB, c.totalMB * MiB};
  Open();
  EXPECT_EQ(dialog->Maximum(), c.maximum);
  EXPECT_EQ(view.size, c.proposed);
  EXPECT_TRUE(view.Shown(IDC_CONF_OPTION));
  EXPECT_EQ(Text(IDC_CONF_OPTION), u"&Enable use of hidden system memory");
  EXPECT_FALSE(view.IsChecked(IDC_CONF_OPTION));
  EXPECT_EQ(view.descriptionImage, IMAGE_SYSTEM_MEMORY);
  // Memory is described without a read measurement, which is for disks.
  EXPECT_TRUE(probes.measured.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Machines, ConfDevMemoryTest,
    ::testing::Values(MemoryCase{"four_gigabytes", 3000, 4096, DEVICE_STATE_NO_CACHE_FILE, 0, 3000, 1024},
                      MemoryCase{"two_gigabytes", 1500, 2000, DEVICE_STATE_NO_CACHE_FILE, 0, 1500, 501},
                      MemoryCase{"never_above_4095", 30000, 32768, DEVICE_STATE_NO_CACHE_FILE, 0, 4095, 1024},
                      MemoryCase{"held_cache_counts_as_free", 200, 4096, DEVICE_STATE_LOADED, 700, 900, 700},
                      MemoryCase{"no_memory_to_spare", 0, 4096, DEVICE_STATE_NO_CACHE_FILE, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Hidden memory lifts the 4095 MB cap, so the maximum becomes the detected 6000 MB. The text adds
// it to both figures: 3000 + 6000 = 9000 available and 4096 + 6000 = 10096 in total.
TEST_F(ConfDevDlgTest, HiddenMemoryRaisesTheCapAndIsShown) {
  system.devices.Devices = {Device(DEVICE_KIND_UNMANAGED_MEMORY, {Partition(u"\\Device\\HarddiskVolume1", u'C', 1)})};
  AddDisk(u"\\Device\\HarddiskVolume1", u"ext4", 100000, 200000);
  system.memory = PhysicalMemory{3000 * MiB, 4096 * MiB};
  // A detection result pairs a code with a size; code 1 is success here, while the failing case
  // below returns 0x1A and no memory.
  probes.unmanaged = {1, 6000 * MiB};
  Open();
  EXPECT_EQ(probes.detections, 1);
  EXPECT_EQ(dialog->Maximum(), 6000);
  EXPECT_TRUE(view.IsChecked(IDC_CONF_OPTION));
  EXPECT_EQ(Text(IDC_CONF_FREE_SPACE), u"9000 MB available of 10096 MB total (6000 MB unmanaged)");
  EXPECT_EQ(view.size, 1024);
  EXPECT_EQ(view.descriptionImage, IMAGE_UNMANAGED_MEMORY);
  const std::vector<ui::ColourStop> stops = {{{0x0000FF}, 0}, {{0x009B00}, 2}, {{0x009B00}, 100},
                                             {{0x00FF00}, 101}, {{0x00FF00}, 106}, {{0x00FF00}, 122}, {{0x0000FF}, 145}};
  EXPECT_EQ(view.stops, stops);
  EXPECT_TRUE(messages.shown.empty());
}

// A cache saved as hidden memory must stay usable when detection fails: the device turns into
// system memory, the user is told the reason once, and the option is locked. Apply becomes
// available because the edited kind now differs from the loaded one.
TEST_F(ConfDevDlgTest, FailedHiddenMemoryDetectionFallsBackToSystemMemoryForGood) {
  system.devices.Devices = {Device(DEVICE_KIND_UNMANAGED_MEMORY, {Partition(u"\\Device\\HarddiskVolume1", u'C', 1)},
                                   DEVICE_STATE_LOADED, 256 * MiB, 0)};
  AddDisk(u"\\Device\\HarddiskVolume1", u"ext4", 100000, 200000);
  probes.unmanaged = {0x1A, 0};
  Open();
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text,
            u"Unmanaged RAM was not detected on this computer.\n\nPlease check the help file for the following "
            u"reason code: 0x1A");
  EXPECT_EQ(messages.shown[0].caption, u"Zenvaro");
  EXPECT_EQ(messages.shown[0].icon, ui::MessageIcon::Information);
  EXPECT_FALSE(hiddenMemory);
  EXPECT_EQ(Edited(0).Kind, DEVICE_KIND_SYSTEM_MEMORY);
  EXPECT_FALSE(view.IsChecked(IDC_CONF_OPTION));
  EXPECT_FALSE(view.Enabled(IDC_CONF_OPTION));
  EXPECT_TRUE(view.Enabled(IDC_CONF_APPLY));  // the cache changes kind

  // Nothing asks again, and the option stays off on the next selection.
  Select(0);
  EXPECT_EQ(probes.detections, 1);
  EXPECT_EQ(messages.shown.size(), 1u);
  EXPECT_FALSE(view.Enabled(IDC_CONF_OPTION));
}

TEST_F(ConfDevDlgTest, HiddenMemoryIsTriedOnlyAfterTheWarningIsAccepted) {
  system.devices.Devices = {Device(DEVICE_KIND_SYSTEM_MEMORY, {Partition(u"\\Device\\HarddiskVolume1", u'C', 1)})};
  AddDisk(u"\\Device\\HarddiskVolume1", u"ext4", 100000, 200000);
  probes.unmanaged = {1, 512 * MiB};
  Open();
  // Declining has to undo the tick that Click already made, leave the kind alone and skip
  // detection altogether.
  messages.answers = {ui::MessageAnswer::No};
  Click(IDC_CONF_OPTION);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].buttons, ui::MessageButtons::YesNo);
  EXPECT_EQ(messages.shown[0].icon, ui::MessageIcon::Warning);
  EXPECT_EQ(messages.shown[0].caption, u"Zenvaro");
  EXPECT_FALSE(view.IsChecked(IDC_CONF_OPTION));
  EXPECT_EQ(Edited(0).Kind, DEVICE_KIND_SYSTEM_MEMORY);
  EXPECT_EQ(probes.detections, 0);

  messages.answers = {ui::MessageAnswer::Yes};
  Click(IDC_CONF_OPTION);
  EXPECT_EQ(messages.shown.size(), 2u);
  EXPECT_EQ(Edited(0).Kind, DEVICE_KIND_UNMANAGED_MEMORY);
  EXPECT_EQ(probes.detections, 1);

  // Switching off needs no question, and neither does switching on again: once accepted, the
  // warning is settled for this dialog.
  Click(IDC_CONF_OPTION);
  EXPECT_EQ(Edited(0).Kind, DEVICE_KIND_SYSTEM_MEMORY);
  Click(IDC_CONF_OPTION);
  EXPECT_EQ(messages.shown.size(), 2u);  // asked once per dialog
  EXPECT_EQ(Edited(0).Kind, DEVICE_KIND_UNMANAGED_MEMORY);
}

TEST_F(ConfDevDlgTest, RemovableDevicesOfferScramblingAndDisksNoOption) {
  system.devices.Devices.push_back(Device(DEVICE_KIND_REMOVABLE, {Partition(u"\\Device\\HarddiskVolume3", u'F', 3)},
                                          DEVICE_STATE_LOADED, 300 * MiB, 0));
  system.devices.Devices[1].Encrypted = true;
  AddDisk(u"\\Device\\HarddiskVolume3", u"vfat", 1000, 2000);
  Open();
  EXPECT_FALSE(view.Shown(IDC_CONF_OPTION));

  Select(1);
  EXPECT_TRUE(view.Shown(IDC_CONF_OPTION));
  EXPECT_EQ(Text(IDC_CONF_OPTION), u"&Encrypt cache content");
  EXPECT_TRUE(view.IsChecked(IDC_CONF_OPTION));
  EXPECT_TRUE(view.Enabled(IDC_CONF_OPTION));
  EXPECT_EQ(view.descriptionImage, IMAGE_REMOVABLE);
  EXPECT_FALSE(view.Enabled(IDC_CONF_APPLY));
  // Apply follows a comparison with the current devices, not a record of edits, so ticking the box
  // back disables it again.
  Click(IDC_CONF_OPTION);
  EXPECT_FALSE(Edited(1).Encrypted);
  EXPECT_TRUE(view.Enabled(IDC_CONF_APPLY));
  Click(IDC_CONF_OPTION);
  EXPECT_TRUE(Edited(1).Encrypted);
  EXPECT_FALSE(view.Enabled(IDC_CONF_APPLY));
}

// A cache that exists but is not loaded still counts as in use. Clearing the box sets the state to
// no cache file; ticking it again brings back the original state rather than a loaded one, so
// nothing differs and Apply goes off.
TEST_F(ConfDevDlgTest, TheUseBoxSwitchesTheDeviceAndItsControls) {
  system.devices.Devices[0] = Device(DEVICE_KIND_HARD_DISK, {Partition(u"\\Device\\HarddiskVolume2", u'E', 2, 800 * MiB)},
                                     DEVICE_STATE_NOT_LOADED, 800 * MiB, 0);
  Open();
  EXPECT_TRUE(view.IsChecked(IDC_CONF_USE));
  EXPECT_EQ(view.devices[0].overlay, OVERLAY_LOADED);
  Click(IDC_CONF_USE);
  EXPECT_EQ(Edited(0).State, DEVICE_STATE_NO_CACHE_FILE);
  EXPECT_EQ(view.devices[0].overlay, 0);
  for (int id : {IDC_CONF_LOCATION, IDC_CONF_SLIDER, IDC_CONF_SIZE, IDC_CONF_SIZE_SPIN, IDC_CONF_FREE_SPACE,
                 IDC_CONF_LOCATION_LABEL, IDC_CONF_SIZE_LABEL, IDC_CONF_DESCRIPTION_ICON, IDC_CONF_MB})
    EXPECT_FALSE(view.Enabled(id)) << id;
  EXPECT_TRUE(view.Enabled(IDC_CONF_APPLY));  // its cache files go at Apply
  Click(IDC_CONF_USE);
  EXPECT_EQ(Edited(0).State, DEVICE_STATE_NOT_LOADED);
  EXPECT_TRUE(view.Enabled(IDC_CONF_SLIDER));
  EXPECT_FALSE(view.Enabled(IDC_CONF_APPLY));
}

TEST_F(ConfDevDlgTest, ChangingOnlyTheLocationOfACacheEnablesApply) {
  // The second partition has no letter, which is why the location list shows its label, Data.
  system.devices.Devices[0] = Device(
      DEVICE_KIND_HARD_DISK,
      {Partition(u"\\Device\\HarddiskVolume2", u'E', 2, 800 * MiB), Partition(u"\\Device\\HarddiskVolume4", 0, 4)},
      DEVICE_STATE_LOADED, 800 * MiB, 0);
  system.devices.Devices[0].Partitions[1].Label = u"Data";
  AddDisk(u"\\Device\\HarddiskVolume4", u"xfs", 5000, 6000);
  Open();
  ASSERT_EQ(view.locations.size(), 2u);
  EXPECT_EQ(view.locations[0].text, u"E:\\");
  EXPECT_EQ(view.locations[1].text, u"Data");
  EXPECT_EQ(view.selectedLocation, 0);
  EXPECT_FALSE(view.Enabled(IDC_CONF_APPLY));
  view.SelectLocation(1);
  dialog->OnLocationSelected();
  EXPECT_EQ(Edited(0).CachePartition, 1);
  EXPECT_EQ(Text(IDC_CONF_FREE_SPACE), u"5000 MB available of 6000 MB total");
  // Moving the cache keeps its 800 MB, as the new partition has room for it; the location alone
  // makes the difference for Apply.
  EXPECT_EQ(view.size, 800);
  EXPECT_TRUE(view.Enabled(IDC_CONF_APPLY));
}

// Here cacheNow stands for a build under way. Opening the dialog and choosing a location clear it
// without a message, whereas editing the size leaves the build running.
TEST_F(ConfDevDlgTest, EveryRefreshEndsARunningBuild) {
  system.cacheNow = true;
  Open();
  EXPECT_FALSE(system.cacheNow);
  EXPECT_TRUE(messages.shown.empty());
  system.cacheNow = true;
  Type(100);  // a size edit alone is no refresh
  EXPECT_TRUE(system.cacheNow);
  view.SelectLocation(0);
  dialog->OnLocationSelected();
  EXPECT_FALSE(system.cacheNow);
}

TEST_F(ConfDevDlgTest, OkAndApplyDuringABuildEndItAndStayOpen) {
  Open();
  // Leaves a pending change, so that an empty allocation list proves the press was turned away
  // rather than that there was nothing to do.
  Click(IDC_CONF_USE);
  for (auto press : {&CConfDevDlg::OnOk, &CConfDevDlg::OnApply}) {
    // Set again for each button, because the first press already ended the build.
    system.cacheNow = true;
    ((*dialog).*press)();
    ASSERT_FALSE(messages.shown.empty());
    EXPECT_EQ(messages.shown.back().text, u"Cache build is in progress. Please wait...");
    EXPECT_EQ(messages.shown.back().caption, u"Zenvaro");
    EXPECT_EQ(messages.shown.back().icon, ui::MessageIcon::Warning);
    EXPECT_FALSE(system.cacheNow);
    EXPECT_EQ(view.ended, 0);
    EXPECT_TRUE(allocation.runs.empty());
  }
}

// The result tells whether the edited devices differ; Configured also needs an actual cache to
// come out of it. A new cache of size 0 is therefore a change that ends with OK but configures
// nothing.
TEST_F(ConfDevDlgTest, OkEndsByWhetherAnythingChanged) {
  const struct {
    const char* name;
    std::function<void(ConfDevDlgTest&)> edit;
    int result;
    bool configured;
  } cases[] = {
      {"nothing", [](ConfDevDlgTest&) {}, ID_CANCEL, false},
      {"cache added", [](ConfDevDlgTest& t) { t.Click(IDC_CONF_USE); }, ID_OK, true},
      {"cache of size 0", [](ConfDevDlgTest& t) { t.Click(IDC_CONF_USE); t.Type(0); }, ID_OK, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the result and control states of the previous case, since the view outlives each
    // dialog.
    view = RecordingConfDevView{};
    Open();
    c.edit(*this);
    dialog->OnOk();
    EXPECT_EQ(view.ended, c.result);
    EXPECT_EQ(dialog->Configured(), c.configured);
  }
}

TEST_F(ConfDevDlgTest, CancelEndsWithoutConfiguring) {
  Open();
  // Makes an edit first, so the test shows that Cancel throws it away.
  Click(IDC_CONF_USE);
  dialog->OnCancel();
  EXPECT_EQ(view.ended, ID_CANCEL);
  EXPECT_FALSE(dialog->Configured());
  EXPECT_TRUE(allocation.runs.empty());
}

TEST_F(ConfDevDlgTest, ApplyAllocatesThenShowsTheDevicesAsTheyAreNow) {
  // Puts memory in front, making the disk index 1. The selection kept after Apply can then be told
  // from a plain reset to the first device.
  system.devices.Devices.insert(system.devices.Devices.begin(),
                                Device(DEVICE_KIND_SYSTEM_MEMORY, {Partition(u"\\Device\\HarddiskVolume1", u'C', 1)}));
  AddDisk(u"\\Device\\HarddiskVolume1", u"ext4", 100000, 200000);
  Open();
  Select(1);
  Click(IDC_CONF_USE);
  Type(700);
  // Plays the effect of the allocation: the machine now reports the new cache file, which the
  // dialog finds when it builds its device list again.
  allocation.then = [this] {
    system.devices.Devices[1] = Device(DEVICE_KIND_HARD_DISK, {Partition(u"\\Device\\HarddiskVolume2", u'E', 2, 700 * MiB)},
                                       DEVICE_STATE_LOADED, 700 * MiB, 0);
  };
  dialog->OnApply();
  ASSERT_EQ(allocation.runs.size(), 1u);
  EXPECT_EQ(allocation.runs[0].first.Devices[1].State, DEVICE_STATE_LOADED);
  EXPECT_EQ(allocation.runs[0].first.Devices[1].CacheSize, 700 * MiB);
  // The second set still shows the device without a cache, so the allocation can work out what has
  // to change.
  EXPECT_EQ(allocation.runs[0].second.Devices[1].State, DEVICE_STATE_NO_CACHE_FILE);
  EXPECT_TRUE(dialog->Configured());
  // One build when the dialog opened and one after the allocation.
  EXPECT_EQ(system.builds, 2);
  EXPECT_EQ(view.selectedDevice, 1);
  EXPECT_EQ(view.devices[1].overlay, OVERLAY_LOADED);
  EXPECT_EQ(dialog->Current().Devices[1].CacheSize, 700 * MiB);
  EXPECT_TRUE(view.IsChecked(IDC_CONF_USE));
  EXPECT_EQ(view.size, 700);
  EXPECT_FALSE(view.Enabled(IDC_CONF_APPLY));
  EXPECT_EQ(view.ended, 0);
}

// A finished wizard makes the dialog's own edits pointless, so it stays hidden and ends as
// cancelled. Any other result brings it back, still open. In neither case does the dialog report a
// configuration of its own.
TEST_F(ConfDevDlgTest, AutoconfigurationHandsOverToTheWizard) {
  for (int result : {WIZARD_FINISHED, 0}) {
    SCOPED_TRACE(result);
    view = RecordingConfDevView{};
    wizard.result = result;
    Open();
    Click(IDC_CONF_USE);
    dialog->OnAutoconfiguration();
    EXPECT_FALSE(wizard.dialogVisibleDuringRun);
    EXPECT_EQ(view.visible, result != WIZARD_FINISHED);
    EXPECT_EQ(view.ended, result == WIZARD_FINISHED ? ID_CANCEL : 0);
    EXPECT_FALSE(dialog->Configured());
  }
}

TEST_F(ConfDevDlgTest, HelpOpensTheAddDeviceTopic) {
  Open();
  dialog->OnHelp();
  ASSERT_EQ(help.calls.size(), 1u);
  EXPECT_EQ(help.calls[0], (zvtest::RecordingHelpOpener::Call{u"Zenvaro.chm", u"::/steps/add_device.html"}));
}

TEST_F(ConfDevDlgTest, DisksAreMeasuredInTheBackgroundOnce) {
  Open();
  // The measurement is taken elsewhere, but its result reaches the dialog only when the posted
  // work runs here.
  ASSERT_TRUE(poster.RunNext());
  // Records the volume id of the measured partition, the 2 given by the fixture.
  EXPECT_EQ(probes.measured, std::vector<ULONGLONG>{2});
  const LONG score = RandomReadScore(30'000'000, 100);
  EXPECT_EQ(Edited(0).ReadSpeed, score);
  EXPECT_TRUE(Edited(0).SpeedMeasured);
  EXPECT_EQ(Text(IDC_CONF_SPEED), Utf8ToUtf16(std::to_string(score / 1024)) + u" KB/sec");
  const std::vector<ui::ColourStop> stops = {
      {{0x0000FF}, 0}, {{0x00FF00}, 0}, {{0x00FF00}, 20}, {{0x00FFFF}, 40}, {{0x0000FF}, 81}};
  EXPECT_EQ(view.stops, stops);
  // Selecting the device again must not start a second measurement, because the first marked it as
  // measured.
  Select(0);
  EXPECT_EQ(probes.measured.size(), 1u);
}

// A speed of 0 counts as failure. The device stays unmeasured, and handling the failed answer
// starts another attempt.
TEST_F(ConfDevDlgTest, AFailedMeasurementLeavesNoSpeedAndIsRepeated) {
  probes.readSpeed = 0;
  Open();
  ASSERT_TRUE(poster.RunNext());
  EXPECT_FALSE(Edited(0).SpeedMeasured);
  EXPECT_EQ(Text(IDC_CONF_SPEED), u"");
  ASSERT_TRUE(poster.RunNext());  // the second measurement's answer
  EXPECT_FALSE(Edited(0).SpeedMeasured);
  // A further measurement may be running at this moment, hence the lock and the lower bound
  // instead of an exact count.
  std::lock_guard guard(probes.lock);
  EXPECT_GE(probes.measured.size(), 2u);
}

// The measurement is asked to stop and given time to do so; the dialog neither waits forever nor ends it.
TEST_F(ConfDevDlgTest, ClosingTheDialogStopsTheMeasurementItself) {
  // Makes the fake probe block until it is asked to stop, like a slow disk.
  probes.holdUntilStopped = true;
  Open();
  // Waits up to 10 s for the measurement to begin; closing earlier could pass without ever having
  // to stop one.
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard guard(probes.lock);
      if (!probes.measured.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  dialog->OnCancel();
  // Destroying the dialog has to bring the probe to a stop by request, which sawStop confirms.
  dialog.reset();
  std::lock_guard guard(probes.lock);
  EXPECT_EQ(probes.measured.size(), 1u);
  EXPECT_TRUE(probes.sawStop);
}

// Inserts are numbered from 1 while the list counts from 0, so %1 takes 5. Values are signed: -1
// is printed as it is.
TEST(FormatNumbersTest, ReplacesTheInsertsInOrder) {
  EXPECT_EQ(FormatNumbers(u"%1!d! MB available of %2!d! MB total (%3!d! MB unmanaged)", {5, -1, 7}),
            u"5 MB available of -1 MB total (7 MB unmanaged)");
}

}  // namespace
