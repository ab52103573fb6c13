/*
 * Drives the wizard window through its four pages with simulated clicks and checks what each page
 * shows and what the finish ports receive. The fixture's constructor first sets up the private
 * root, the device tree and the driver peer with its fixed answers; Open then builds the detection
 * chain and the window on top of them. Detection results reach the window only while events are
 * processed, so the test waits by pumping the event loop. What the user chose ends up in the
 * fixture's allocated and builds, where the test reads it.
 */
#include "controlpanel/qt/wizard_window.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "controlpanel/tests/volume_list_fixture.h"
#include "controlpanel/wizard_strings.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "ui/qt/html_list_ctrl.h"
#include "ui/qt/qt_geometry.h"
#include "testsupport/private_root.h"
#include "ui/testsupport/qt/screenshot.h"
#include "ui/testsupport/recording_help_opener.h"

namespace {

using namespace zv;
using zvtest::DiskFacts;
using zvtest::PutCachePath;
using zvtest::PutSlot;

constexpr ULONGLONG GiB = 1ull << 30;

// The two numbers after the path are the disk's major and minor device numbers. The first
// partition takes the minor after its disk's: the stick is 8:16, so the fixture mounts its
// partition as 8:17.
const DiskFacts SYSTEM_DISK{"sda", "pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0", 8, 0, false, true};
const DiskFacts STICK{"sdb", "pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0", 8, 16, true, true};
const DiskFacts SSD{"nvme0n1", "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", 259, 0, false, false};

// The machine's own detection, with the test's memory and no pauses.
class WithoutPauses final : public DetectionMachine {
 public:
  explicit WithoutPauses(DetectionMachine& real) : m_real(real) {}
  DeviceList ListDevices() override { return m_real.ListDevices(); }
  DioUnmanagedMemory DetectHiddenMemory() override { return m_real.DetectHiddenMemory(); }
  void Measure(ULONGLONG volumeId, HANDLE stopEvent, LONG& readSpeed, LONG& seekTime) override {
    m_real.Measure(volumeId, stopEvent, readSpeed, seekTime);
  }
  std::optional<ULONGLONG> FreeSpace(const std::u16string& root) override { return m_real.FreeSpace(root); }
  // A fixed 8 GiB keeps the expected size of the memory cache independent of the computer the test
  // runs on.
  ULONGLONG PhysicalMemory() override { return 8 * GiB; }
  // Looks at the stop event without waiting: a pause costs no time, yet a stop that is already
  // signalled is still reported.
  bool Pause(HANDLE stopEvent, DWORD) override { return WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0; }

 private:
  DetectionMachine& m_real;
};

// Work posted to this thread runs only while events are processed, so the wait pumps them in
// slices of at most 10 ms. The condition is tested before the deadline, so one that already holds
// returns true at once; false means that 20 seconds went by.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Three volumes on a machine of the test's own: the system's root on the system disk, a USB stick and an SSD,
// each a folder of a private root; the driver answers with its volume list and with measurements by volume.
class WizardWindowTest : public zvtest::VolumeListTest {
 protected:
  WizardWindowTest() {
    EXPECT_TRUE(win32::SetProgramResources(BuiltInResourceText()));
    const std::string c = root.AddVolume(u"\\Device\\HarddiskVolume1", u'C');
    const std::string e = root.AddVolume(u"\\Device\\HarddiskVolume2", u'E', VolumeKind::Removable);
    const std::string f = root.AddVolume(u"\\Device\\HarddiskVolume3", u'F');
    for (const DiskFacts& disk : {SYSTEM_DISK, STICK, SSD}) {
      tree.AddDisk(disk);
      tree.AddPartition(disk, 1);
    }
    tree.Mount("/", 8, 1, "sda1");
    tree.Mount(e, 8, 17, "sdb1");
    tree.Mount(f, 259, 1, "nvme0n1p1");
    DioVolumeList list{};
    PutSlot(list, {0, u"\\Device\\HarddiskVolume1", u'C', u"System", 1});
    // The label holds characters that are special in markup, so that the detected page's escaping
    // can be checked.
    PutSlot(list, {1, u"\\Device\\HarddiskVolume2", u'E', u"<Stick & Co>", 2});
    PutSlot(list, {2, u"\\Device\\HarddiskVolume3", u'F', u"Fast", 3});
    // Bit 1 stands for slot 1, the stick.
    list.RemovableMask = 1u << 1;
    PutCachePath(list, u"\\ZENVARO\\00000001.001");
    // The list is captured by value because the handler is still called after the constructor's
    // local is gone.
    peer.handlers.volumeList = [list](DioVolumeList& out) { out = list; };
    peer.handlers.hasUnmanagedChecker = true;
    peer.handlers.unmanaged = {DIO_UM_NONE_FOUND, 0};
    // Seek time in microseconds and read speed in bytes per millisecond, by volume.
    peer.handlers.measure = [this](ULONG) {
      switch (peer.handlers.lastVolumeId) {
        case 1: return MeasureReply{8000, 100'000, DIO_MS_DONE};
        case 2: return MeasureReply{600, 25'000, DIO_MS_DONE};
        default: return MeasureReply{40'000, 20'000, DIO_MS_DONE};
      }
    };
    // Started last, when all the handlers are in place.
    peer.Start();
  }

  template <class T>
  T* Find(int id) {
    // The window names its controls by their decimal id. The result is null when no child has that
    // name or it is of another type.
    return window->findChild<T*>(QString::number(id));
  }
  void Click(int id) {
    // A failed assertion leaves only this helper, not the test that called it. Visibility and
    // state are checked first because a click on a disabled button would do nothing and the
    // failure would show up somewhere later.
    QPushButton* button = Find<QPushButton>(id);
    ASSERT_NE(button, nullptr) << id;
    ASSERT_TRUE(button->isVisible() && button->isEnabled()) << id;
    QTest::mouseClick(button, Qt::LeftButton);
  }
  void Shot(const std::string& page) {
    // Delivers the layout requests still queued, so that the picture shows the widgets in their
    // final places.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_FALSE(zvtest::SaveScreenshot(*window, "controlpanel", "wizard", page).empty());
  }

  zvtest::PrivateRoot root;
  zvtest::DeviceTree tree;
  // The order of these fields matters: each object refers to ones declared above it, and
  // destruction runs backwards, so the window goes first and the disks go after the machine that
  // uses them.
  std::unique_ptr<HostVolumeDisks> disks;
  std::unique_ptr<SystemDetectionMachine> machine;
  std::unique_ptr<WithoutPauses> detection;
  zvtest::RecordingHelpOpener help;
  std::vector<DeviceList> allocated;
  int builds = 0;
  std::unique_ptr<WizardWindow> window;

  void Open() {
    disks = std::make_unique<HostVolumeDisks>(VolumeMap::Load().value_or(VolumeMap{}), tree.root());
    machine = std::make_unique<SystemDetectionMachine>(*disks);
    detection = std::make_unique<WithoutPauses>(*machine);
    // The first port builds the device list afresh from the same disks. The second keeps only the
    // wanted list and drops the other one, and the third merely counts, so finishing opens no
    // dialog.
    WizardFinishPorts finish{[this] { return BuildDeviceList(*disks); },
                             [this](DeviceList wanted, DeviceList) { allocated.push_back(std::move(wanted)); },
                             [this] { ++builds; }};
    window = std::make_unique<WizardWindow>(nullptr, *detection, std::move(finish), help);
    // Begin and show stand in for Run, whose modal loop would keep the test from going on.
    window->Begin();
    window->show();
  }
};

TEST_F(WizardWindowTest, DetectsTheMachinesDevicesAndFinishesWithTheChosenOnes) {
  Open();
  EXPECT_EQ(window->windowTitle(), "Zenvaro Configuration Wizard : Welcome");
  EXPECT_TRUE(Find<QCheckBox>(IDC_WIZ_HIDDEN_MEMORY)->isChecked());
  EXPECT_FALSE(Find<QPushButton>(IDC_WIZARD_BACK)->isEnabled());
  Shot("welcome");
  QTest::mouseClick(Find<QLabel>(IDC_WIZ_UNMANAGED_LINK), Qt::LeftButton);
  ASSERT_EQ(help.calls.size(), 1u);
  EXPECT_EQ(help.calls[0].second, u"::/faq/unmanaged_ram.html");

  Click(IDC_WIZARD_NEXT);
  EXPECT_EQ(window->windowTitle(), "Zenvaro Configuration Wizard : Detecting devices");
  // Next is disabled while detection runs; its return is the sign that the results are complete.
  ASSERT_TRUE(WaitUntil([&] { return Find<QPushButton>(IDC_WIZARD_NEXT)->isEnabled(); }));
  EXPECT_EQ(Find<QProgressBar>(IDC_WIZ_PROGRESS)->value(), 100);
  const QString log = Find<QPlainTextEdit>(IDC_WIZ_LOG)->toPlainText();
  EXPECT_TRUE(log.startsWith("Detecting available devices...  3 found...  Done\n")) << log.toStdString();
  // The system volume's reply, converted: 100,000 bytes per millisecond are 100,000,000 bytes per
  // second, and divided by 1024 that is 97656 KB; 8000 microseconds are 8.000 ms.
  EXPECT_TRUE(log.contains("Read speed: 97656 KB/sec, Average seek time: 8.000 ms.")) << log.toStdString();
  EXPECT_TRUE(log.endsWith("To continue, click Next")) << log.toStdString();
  Shot("progress");

  Click(IDC_WIZARD_NEXT);
  const WizardSettings& settings = window->Settings();
  ASSERT_EQ(settings.Devices.Devices.size(), 3u);
  EXPECT_EQ(settings.Devices.Devices[0].Kind, DEVICE_KIND_SYSTEM_MEMORY);
  // 8 GiB less 1 GiB is 7168 MiB; a third of it is 2389.33 MiB, which is rounded down to 2389
  // whole MiB.
  EXPECT_EQ(settings.Devices.Devices[0].CacheSize, (8 * GiB - GiB) / 3 / (1 << 20) * (1 << 20));
  const ui::CHTMLListCtrl* list = Find<ui::CHTMLListCtrl>(IDC_WIZ_DEVICES);
  ASSERT_NE(list, nullptr);
  // The entries are memory, the stick and the SSD, in this order; the system volume is not
  // offered.
  ASSERT_EQ(list->List().Count(), 3);
  // Memory and the stick are recommended; the SSD measured as slow at random reads is not.
  EXPECT_TRUE(list->GetCheck(0));
  EXPECT_TRUE(list->GetCheck(1));
  EXPECT_FALSE(list->GetCheck(2));
  const std::u16string& stick = list->List().Item(1).text;
  // A position of 0 means that the entry starts with the escaped label followed by the drive.
  EXPECT_EQ(stick.find(u"<b>&lt;Stick &amp; Co&gt; (E:\\)</b>"), 0u) << std::string(stick.begin(), stick.end());
  // Nothing to restore while the ticks still match the recommendation; unticking memory below
  // enables the button.
  EXPECT_FALSE(Find<QPushButton>(IDC_WIZ_RESTORE)->isEnabled());
  Shot("detected");

  // The click goes to the viewport, the widget that receives a scrolling list's mouse input, at
  // the centre of the first entry's box.
  const QRect box = ui::ToQRect(ui::HtmlList::CheckBoxRect(list->List().ItemRect(0)));
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
  EXPECT_FALSE(list->GetCheck(0));
  EXPECT_TRUE(Find<QPushButton>(IDC_WIZ_RESTORE)->isEnabled());
  Click(IDC_WIZARD_NEXT);
  EXPECT_FALSE(Find<QPushButton>(IDC_WIZARD_NEXT)->isVisible());
  Find<QCheckBox>(IDC_WIZ_ENCRYPT)->setChecked(true);
  Shot("result");
  Click(IDC_WIZARD_FINISH);
  EXPECT_EQ(window->result(), 1);
  ASSERT_EQ(allocated.size(), 1u);
  const auto& wanted = allocated[0].Devices;
  // The ticks decide the states: memory was unticked by the click and the SSD was never ticked, so
  // neither gets a cache, while the stick stayed ticked and also takes the encryption choice.
  EXPECT_EQ(wanted[0].State, DEVICE_STATE_NO_CACHE_FILE);
  EXPECT_EQ(wanted[1].State, DEVICE_STATE_LOADED);
  EXPECT_TRUE(wanted[1].Encrypted);
  EXPECT_EQ(wanted[2].State, DEVICE_STATE_NO_CACHE_FILE);
  EXPECT_EQ(builds, 1);
}

}  // namespace
