/*
 * Clicks and types through the real device configuration dialog over a made-up machine. The
 * fixture combines a device tree, a volume map and a fake driver's volume list, which together
 * describe a system disk, a data disk with two partitions and a removable stick. RunWith starts
 * the dialog and runs a test's steps from the dialog's own loop. The tests then check the
 * controls, the edited device list, the recorded allocations and the result that Run returns.
 */
#include "controlpanel/qt/conf_dev_dlg_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "controlpanel/tests/conf_dev_fakes.h"
#include "controlpanel/tests/volume_list_fixture.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "ui/qt/gradient_slider.h"
#include "ui/testsupport/qt/screenshot.h"

namespace {

using namespace zv;
using zvtest::DeviceTree;
using zvtest::DiskFacts;
using zvtest::PutSlot;

constexpr std::uint64_t MiB = 1ull << 20;

const DiskFacts SYSTEM_DISK{"sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", 8, 0, false, true};
// The second number is the disk's first minor, and a partition adds its own number to it: 16 + 1
// and 16 + 2 give the 8:17 and 8:18 mounted below, and the stick's 32 + 1 gives 8:33.
const DiskFacts DATA_DISK{"sdb", "pci0000:00/0000:00:17.0/ata2/host1/target1:0:0/1:0:0:0", 8, 16, false, true};
const DiskFacts STICK{"sdc", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", 8, 32, true, false};

std::u16string Root(const std::u16string& device) { return u"\\\\?\\GLOBALROOT" + device + u"\\"; }

// The machine of the dialog: its facts from a device tree and the driver's volume list, its space and memory
// set by the test.
class TreeMachine : public zvtest::FakeDeviceConfigSystem {
 public:
  TreeMachine() {
    tree.AddDisk(SYSTEM_DISK);
    tree.AddPartition(SYSTEM_DISK, 1);
    tree.Mount("/", 8, 1, "sda1");
    tree.AddDisk(DATA_DISK);
    tree.AddPartition(DATA_DISK, 1);
    tree.AddPartition(DATA_DISK, 2);
    tree.Mount("/media/backup", 8, 17, "sdb1");
    tree.Mount("/media/data", 8, 18, "sdb2", "xfs");
    tree.AddDisk(STICK);
    tree.AddPartition(STICK, 1);
    tree.Mount("/media/stick", 8, 33, "sdc1", "vfat");
    Map(u"\\Device\\HarddiskVolume1", u'C', "/", VolumeKind::Fixed);
    Map(u"\\Device\\HarddiskVolume2", u'E', "/media/backup", VolumeKind::Fixed);
    // Letter 0 means no drive letter, so the dialog shows this volume by its label alone, "Data".
    Map(u"\\Device\\HarddiskVolume3", 0, "/media/data", VolumeKind::Fixed);
    Map(u"\\Device\\HarddiskVolume4", u'F', "/media/stick", VolumeKind::Removable);
  }
  zv::DeviceList BuildDevices() override {
    ++builds;
    HostVolumeDisks disks(map, tree.root());
    return BuildDeviceList(disks);
  }
  void Map(const std::u16string& device, char16_t letter, const std::string& directory, VolumeKind kind) {
    EXPECT_TRUE(map.Add({device, letter, kind, directory, ""}));
  }

  DeviceTree tree;
  VolumeMap map;
};

class ConfDevDlgWindowTest : public zvtest::VolumeListTest {
 protected:
  // The members, the window included, are already built when this body runs, so the facts set here
  // have to be in place before Run, not before the window's construction.
  ConfDevDlgWindowTest() {
    EXPECT_TRUE(win32::SetProgramResources(BuiltInResourceText()));
    PutSlot(volumes, {0, u"\\Device\\HarddiskVolume1", u'C', u"System", 10});
    PutSlot(volumes, {1, u"\\Device\\HarddiskVolume2", u'E', u"Backup", 20});
    PutSlot(volumes, {2, u"\\Device\\HarddiskVolume3", 0, u"Data", 30});
    PutSlot(volumes, {3, u"\\Device\\HarddiskVolume4", u'F', u"Stick", 40});
    zvtest::PutCachePath(volumes, u"?:\\ZENVARO\\00000001.001");
    // Bit 3 in each mask is slot 3, the stick: it alone starts with a loaded, encrypted cache
    // file, whose 512 MiB come from the volume info below.
    volumes.RemovableMask = 1u << 3;
    volumes.CacheFileMask = 1u << 3;
    volumes.CacheLoadedMask = 1u << 3;
    volumes.EncryptedMask = 1u << 3;
    // Copies the list at the time of the request, so a change to `volumes` before then is still
    // seen.
    peer.handlers.volumeList = [this](DioVolumeList& out) { out = volumes; };
    peer.handlers.volumeInfo.CacheFileSize = 512 * MiB;
    peer.Start();

    machine.space[Root(u"\\Device\\HarddiskVolume1")] = {50000 * MiB, 100000 * MiB};
    machine.space[Root(u"\\Device\\HarddiskVolume2")] = {3000 * MiB, 200000 * MiB};
    machine.space[Root(u"\\Device\\HarddiskVolume3")] = {90000 * MiB, 100000 * MiB};
    machine.space[Root(u"\\Device\\HarddiskVolume4")] = {7000 * MiB, 7600 * MiB};
    machine.fileSystems[Root(u"\\Device\\HarddiskVolume2")] = u"ext4";
    machine.fileSystems[Root(u"\\Device\\HarddiskVolume3")] = u"xfs";
    machine.fileSystems[Root(u"\\Device\\HarddiskVolume4")] = u"vfat";
    machine.memory = PhysicalMemory{6000 * MiB, 8192 * MiB};
    probes.readSpeed = 40'000'000;
    probes.seekTime = 150;
  }

  // Controls are found by their id as decimal text in the object name; the result is null if none
  // of that type has it.
  template <class Widget = QWidget>
  Widget* Find(int id) {
    return window.findChild<Widget*>(QString::number(id));
  }
  QString Text(int id) { return Find<QLabel>(id)->text(); }
  void ClickItem(int row) {
    QListWidget* list = Find<QListWidget>(IDC_CONF_DEVICES);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
  }
  // Near the left edge: a check box takes clicks on its box and text only.
  void Click(int id) {
    QAbstractButton* button = Find<QAbstractButton>(id);
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(8, button->height() / 2));
  }
  bool Shot(const std::string& state) {
    // Carries out pending layout work first, so the picture shows controls that were just shown or
    // hidden in their final places.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return !zvtest::SaveScreenshot(window, "controlpanel", "device-config", state).empty();
  }
  // Runs the dialog with `steps` run from its own loop; the dialog is cancelled if the steps leave it open.
  int RunWith(std::function<void()> steps) {
    // A failed ASSERT inside `steps` leaves only `steps`, with the dialog still open; the Cancel
    // click then lets Run return instead of blocking the test.
    QTimer::singleShot(0, &window, [this, steps] {
      steps();
      if (window.isVisible()) Click(ID_CANCEL);
    });
    return window.Run();
  }

  DioVolumeList volumes{};
  TreeMachine machine;
  zvtest::FakeDeviceProbes probes;
  zvtest::RecordingAllocation allocation;
  zvtest::FakeWizard wizard;
  zvtest::RecordingHelpOpener help;
  bool hiddenMemory = true;
  // Declared last, so the fakes it is given are built before it and destroyed after it.
  ConfDevDlgWindow window{nullptr, {machine, probes, allocation, wizard, help, hiddenMemory}};
};

TEST_F(ConfDevDlgWindowTest, ConfiguresADiskAndAppliesIt) {
  const int result = RunWith([this] {
    QListWidget* list = Find<QListWidget>(IDC_CONF_DEVICES);
    // Memory, the data disk and the stick; the system disk gets no item.
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->text(), "System Memory");
    EXPECT_EQ(list->item(1)->text(), "Backup (E:\\)");
    EXPECT_EQ(list->item(2)->text(), "Stick (F:\\)");
    EXPECT_EQ(window.SelectedDevice(), 0);
    EXPECT_EQ(Text(IDC_CONF_FREE_SPACE), "6000 MB available of 8192 MB total");
    EXPECT_TRUE(Find(IDC_CONF_OPTION)->isVisible());
    EXPECT_FALSE(Find(IDC_CONF_SLIDER)->isEnabled());
    EXPECT_TRUE(Shot("memory"));

    ClickItem(1);
    EXPECT_EQ(window.SelectedDevice(), 1);
    EXPECT_FALSE(Find(IDC_CONF_OPTION)->isVisible());
    QComboBox* locations = Find<QComboBox>(IDC_CONF_LOCATION);
    ASSERT_EQ(locations->count(), 2);
    EXPECT_EQ(locations->itemText(0), "Backup (E:\\)");
    EXPECT_EQ(locations->itemText(1), "Data");
    EXPECT_EQ(Text(IDC_CONF_FREE_SPACE), "3000 MB available of 200000 MB total");
    // The speed arrives after the selection, not with it, so the test lets events run for up to 10
    // seconds.
    EXPECT_TRUE(QTest::qWaitFor([this] { return !Text(IDC_CONF_SPEED).isEmpty(); }, 10000));
    EXPECT_TRUE(Text(IDC_CONF_SPEED).endsWith(" KB/sec"));

    Click(IDC_CONF_USE);
    EXPECT_TRUE(Find(IDC_CONF_SLIDER)->isEnabled());
    EXPECT_TRUE(Find(IDC_CONF_APPLY)->isEnabled());
    auto* slider = Find<ui::CXSliderCtrl>(IDC_CONF_SLIDER);
    EXPECT_EQ(slider->maximum(), 46);
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_End);
    auto* size = Find<QSpinBox>(IDC_CONF_SIZE);
    EXPECT_EQ(size->value(), 3000);
    // The slider moves by stops, while the size box takes any whole number: one stop below 3000 is
    // 2880, and a typed 1000 moves the slider to 16 yet stays exactly 1000 MiB in the edited list.
    QTest::keyClick(slider, Qt::Key_Left);
    EXPECT_EQ(size->value(), 2880);
    size->selectAll();
    QTest::keyClicks(size, "1000");
    EXPECT_EQ(slider->value(), 16);
    EXPECT_EQ(window.Presenter().Edited().Devices[1].CacheSize, 1000 * MiB);
    EXPECT_FALSE(slider->Stops().empty());
    EXPECT_TRUE(Shot("hard-disk"));

    locations->setCurrentIndex(1);
    EXPECT_EQ(Text(IDC_CONF_FREE_SPACE), "90000 MB available of 100000 MB total");
    EXPECT_EQ(size->maximum(), 90000);
    EXPECT_TRUE(Shot("second-partition"));

    ClickItem(2);
    EXPECT_TRUE(Find(IDC_CONF_OPTION)->isVisible());
    EXPECT_EQ(Find<QCheckBox>(IDC_CONF_OPTION)->text(), "&Encrypt cache content");
    EXPECT_TRUE(Find<QCheckBox>(IDC_CONF_OPTION)->isChecked());
    // The stick has 7000 MB free, but it is vfat, where a file must stay below 4 GiB; 4096 MiB
    // less one byte leaves 4095 whole MiB.
    EXPECT_EQ(size->maximum(), 4095);
    EXPECT_EQ(size->value(), 512);
    EXPECT_TRUE(Shot("removable"));

    Click(IDC_CONF_APPLY);
    ASSERT_EQ(allocation.runs.size(), 1u);
    // The choice of "Data" and the 1000 MiB belong to the data disk and must survive the later
    // switch to the stick.
    EXPECT_EQ(allocation.runs[0].first.Devices[1].CachePartition, 1);
    EXPECT_EQ(allocation.runs[0].first.Devices[1].CacheSize, 1000 * MiB);
    EXPECT_EQ(window.SelectedDevice(), 2);
    EXPECT_FALSE(Find(IDC_CONF_APPLY)->isEnabled());

    Click(IDC_CONF_HELP);
    EXPECT_EQ(help.calls.size(), 1u);
    Click(ID_OK);
  });
  EXPECT_EQ(result, ID_CANCEL);  // nothing changed since Apply
  EXPECT_TRUE(window.Presenter().Configured());
  EXPECT_FALSE(window.isVisible());
}

TEST_F(ConfDevDlgWindowTest, AFinishedWizardEndsTheDialog) {
  wizard.result = WIZARD_FINISHED;
  // Read while the wizard runs, to show that the dialog is out of sight by then.
  wizard.dialogVisible = [this] { return window.isVisible(); };
  const int result = RunWith([this] { Click(IDC_CONF_AUTOCONFIGURATION); });
  EXPECT_EQ(wizard.runs, 1);
  EXPECT_FALSE(wizard.dialogVisibleDuringRun);
  EXPECT_EQ(result, ID_CANCEL);
}

TEST_F(ConfDevDlgWindowTest, OkWithAChangeEndsTheDialogForTheCallersAllocation) {
  const int result = RunWith([this] {
    Click(IDC_CONF_USE);  // the memory device
    Click(ID_OK);
  });
  EXPECT_EQ(result, ID_OK);
  EXPECT_TRUE(window.Presenter().Configured());
  // Ticking the box without touching the size already gives the memory device 1024 MiB.
  EXPECT_EQ(window.Presenter().Edited().Devices[0].CacheSize, 1024 * MiB);
}

}  // namespace
