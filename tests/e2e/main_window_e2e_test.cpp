// The control panel's main window against the real daemon and service on a private root: the cache device of
// the root in its list, the statistics bars moving with reads served from the cache, and a status line that
// says when the service or the driver is not there.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <memory>

#include "controlpanel/device_list_view.h"
#include "controlpanel/main_dlg_ids.h"
#include "controlpanel/qt/main_window.h"
#include "controlpanel/qt/main_window_commands_qt.h"
#include "controlpanel/status_view.h"
#include "platform/host/volume_map.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "platform/win32/sync_api.h"
#include "service/zenvaro_service.h"
#include "tests/e2e/service_world.h"
#include "ui/qt/qt_text.h"
#include "ui/testsupport/qt/modal.h"
#include "ui/testsupport/qt/screenshot.h"
#include "ui/testsupport/recording_help_opener.h"

namespace zvtest {
namespace {

// The upper limit of each Qt wait, in milliseconds. qWaitFor returns as soon as its condition
// holds and processes events meanwhile, so a passing test seldom takes this long.
constexpr int kWaitMs = 60000;

class MainWindowBesideService : public ServiceBesideZenvar {
 protected:
  // As the program does at its start: the about box shows the version they carry.
  static void SetUpTestSuite() { zv::win32::SetProgramResources(zv::BuiltInResourceText()); }

  // The window works on the fixture's other members and on the running daemon, so it goes first.
  // Left to the fixture's destructor, it would still exist while the base class takes its world
  // down.
  void TearDown() override {
    window.reset();
    ServiceBesideZenvar::TearDown();
  }

  // Builds what the window draws on, then the window, then starts and shows it. The checks inside
  // are EXPECTs because gtest's fatal assertions need a function returning void, and this one
  // returns the window.
  zv::MainWindow& Open() {
    const std::optional<zv::VolumeMap> map = zv::VolumeMap::Load();
    EXPECT_TRUE(map);
    disks = std::make_unique<zv::HostVolumeDisks>(map ? *map : zv::VolumeMap(), "");
    status = zv::MakeHostStatusSystem();
    system = zv::MakeHostMainDlgSystem(nullptr);
    record.Open();
    // The window is handed objects that the fixture owns, so they must exist before this line and
    // outlive the window.
    window = std::make_unique<zv::MainWindow>(
        zv::MainWindowSources{*status, *system, record, *disks, help, zv::MakeQtMainWindowCommands});
    window->Start();
    window->ShowCentred();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return *window;
  }

  // Controls carry their numeric id, in decimal, as their Qt object name. A control that is not
  // there gives a null pointer, which these helpers dereference unchecked, so the id must belong
  // to the window.
  QString StatusText() const { return window->findChild<QLabel*>(QString::number(zv::IDC_STATUS_TEXT))->text(); }
  // Red is recognised by the text of the style sheet. The same colour written another way, such as
  // in hexadecimal, would count as not red.
  bool StatusInRed() const {
    return window->findChild<QLabel*>(QString::number(zv::IDC_STATUS_TEXT))->styleSheet().contains("170, 0, 0");
  }
  int Bar(int id) const { return window->findChild<QProgressBar*>(QString::number(id))->value(); }
  QListWidget& List() const { return *window->findChild<QListWidget*>(QString::number(zv::IDC_DEVICE_LIST)); }

  std::unique_ptr<zv::HostVolumeDisks> disks;
  std::unique_ptr<zv::StatusSystem> status;
  std::unique_ptr<zv::MainDlgSystem> system;
  zv::CCacheBuilderStat record;
  RecordingHelpOpener help;
  // Declared last so that it is destroyed first, ahead of the sources above, even where TearDown
  // has not released it.
  std::unique_ptr<zv::MainWindow> window;
};

TEST_F(MainWindowBesideService, ListsTheCacheDeviceAndItsBarsFollowCacheReads) {
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  Open();
  // The list may fill only after events have run, so this waits for the row. The assertion also
  // guards the `item(0)` calls below, which would return null on an empty list.
  ASSERT_TRUE(QTest::qWaitFor([&] { return List().count() == 1; }, kWaitMs));
  EXPECT_TRUE(List().item(0)->text().contains("D:")) << List().item(0)->text().toStdString();
  EXPECT_TRUE(window->findChild<QWidget*>(QString::number(zv::ID_BUILD_BUTTON))->isEnabled());
  ASSERT_TRUE(QTest::qWaitFor([&] { return StatusText() == "Active"; }, kWaitMs)) << StatusText().toStdString();
  EXPECT_FALSE(StatusInRed());

  // Reads the service builds into the cache, then reads the cache serves.
  ASSERT_TRUE(ReadUntilStored());
  // Reads made before the cache is loaded again could come from the source volume and leave the
  // bars where they were.
  ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded));
  ReadSourceThroughView(true);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Bar(zv::IDC_OVERALL_BAR) > 0 && Bar(zv::IDC_LAST_BAR) > 0; }, kWaitMs))
      << Bar(zv::IDC_OVERALL_BAR) << " " << Bar(zv::IDC_LAST_BAR);
  SaveScreenshot(*window, "ZenvaroCP", "main", "active");

  // `popup` returns at once, whereas `exec` would block here until the menu closed and leave no
  // chance for the screenshot.
  window->TrayMenu().popup(window->mapToGlobal(QPoint(40, 40)));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window->TrayMenu()));
  SaveScreenshot(window->TrayMenu(), "ZenvaroCP", "tray-menu", "open");
  window->TrayMenu().hide();

  bool aboutShown = false;
  // Must be set up before the command below: the modal about box holds up OnCommand until it is
  // closed, and this callback is what closes it. If no box appears, `aboutShown` stays false.
  AnswerNextModal([&](QWidget& about) {
    aboutShown = true;
    SaveScreenshot(about, "ZenvaroCP", "about", "open");
    about.close();
  });
  window->Presenter().OnCommand(zv::ID_APP_ABOUT);
  EXPECT_TRUE(aboutShown);
}

TEST_F(MainWindowBesideService, BuildCacheNowShowsTheBuildAndLaterReadsComeFromTheCache) {
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return List().count() == 1 && StatusText() == "Active"; }, kWaitMs));
  auto* build = window->findChild<QPushButton*>(QString::number(zv::ID_BUILD_BUTTON));
  ASSERT_TRUE(build && build->isEnabled());

  zv::HandleHolder cacheNow;
  // Opens an existing event by name and does not create one, so a valid handle shows that the
  // request event is there. SYNCHRONIZE lets the test wait on it but not set or reset it.
  cacheNow.Set(OpenEventW(SYNCHRONIZE, FALSE, zv::CACHE_NOW_EVENT_NAME));
  ASSERT_TRUE(cacheNow.IsValid());
  // Set once and kept, since it is enough for one pass of the loop to catch the building text.
  bool buildingShown = false;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  // One pass need not store every file, so the button is pressed again until all are stored or the
  // time is up. Each round ends with a zero-timeout wait on the request event: WAIT_TIMEOUT means
  // it is no longer signalled, and polling it that way keeps the window's events running.
  while (!AllSourceFilesStored() && std::chrono::steady_clock::now() < deadline) {
    ASSERT_TRUE(KeepDisksBusy());
    QTest::mouseClick(build, Qt::LeftButton);
    window->Presenter().OnTimer(zv::TIMER_STATUS);  // the status timer's next tick, now
    // Only the beginning is compared, as the text after the bracket can differ from one build to
    // the next.
    if (StatusText().startsWith("Building cache (")) {
      buildingShown = true;
      SaveScreenshot(*window, "ZenvaroCP", "main", "building");
    }
    // The service resets the request when its pass is over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return WaitForSingleObject(cacheNow.Get(), 0) == WAIT_TIMEOUT; }, kWaitMs));
  }
  ASSERT_TRUE(AllSourceFilesStored());
  EXPECT_TRUE(buildingShown) << "the status line showed no build";
  // The test's waits never let the loop block, which is when it idles: the idle state is asked for here.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        // Called on every poll, because the button's text may return to normal only some time
        // after the last pass.
        window->Presenter().OnIdle();
        return build->text() == "&Build cache now";
      },
      kWaitMs))
      << build->text().toStdString();

  ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded));
  // The baseline is taken after the build and just before the reads, so that earlier cache reads
  // do not count towards the increase.
  const ULONGLONG cacheReads = Stat().CacheReads;
  ReadSourceThroughView(true);
  EXPECT_GT(ULONGLONG{Stat().CacheReads}, cacheReads) << "the files were not read from the cache";
}

// The cache volume's slot in the driver's list: whether it is disabled.
bool CacheVolumeDisabled() {
  // Both masks have a bit for each volume slot. With the cache in slot 1, CacheFileMask is 2: a
  // DisabledMask of 2 gives 2 & 2 = 2, disabled, while 4 gives 4 & 2 = 0, not disabled. A failed
  // query also returns false.
  zv::VolumeListRequest request;
  return request.TryQuery(zv::DIO_NT_ENUM_VOLUMES_EX) &&
         (request.OutRecord.DisabledMask & request.OutRecord.CacheFileMask) != 0;
}

TEST_F(MainWindowBesideService, DisableAndEnableFromTheDeviceMenuReachTheDriver) {
  Open();
  // The row must be current as well as present, since the device menu's commands act on the
  // selected device.
  ASSERT_TRUE(QTest::qWaitFor([&] { return List().count() == 1 && List().currentRow() == 0; }, kWaitMs));
  const struct {
    int command;
    bool disabledAfter;
  } steps[] = {{zv::ID_DISABLE_VOLUME, true}, {zv::ID_ENABLE_VOLUME, false}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.command);
    // Emits the signal a right click would cause, without depending on where the row lies on the
    // screen. The menu and its items are looked up afresh in each step, after the signal.
    emit List().customContextMenuRequested(QPoint(10, 10));
    QMenu* menu = window->DeviceMenu();
    ASSERT_NE(menu, nullptr);
    QAction* item = menu->findChild<QAction*>(QString::number(step.command));
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    EXPECT_FALSE(menu->findChild<QAction*>(QString::number(zv::ID_EJECT_DEVICE))->isEnabled()) << "a fixed disk";
    // The step that disables is the one that opens the menu on a device still enabled, which is
    // the state the picture is named for.
    if (step.disabledAfter) SaveScreenshot(*menu, "ZenvaroCP", "device-menu", "enabled-device");
    menu->hide();
    item->trigger();
    // Asks the driver itself and not the window, so a command that changed nothing but the display
    // would fail. The wait allows for the change arriving late.
    EXPECT_TRUE(Within([&] { return CacheVolumeDisabled() == step.disabledAfter; }));
  }
}

TEST_F(MainWindowBesideService, SaysWhenTheServiceAndThenTheDriverAreNotThere) {
  // The service is not started in this test while the daemon already runs, so the missing service
  // is the first thing to report.
  Open();
  ASSERT_TRUE(QTest::qWaitFor([&] { return StatusText() == "Service is not running"; }, kWaitMs))
      << StatusText().toStdString();
  EXPECT_TRUE(StatusInRed());
  SaveScreenshot(*window, "ZenvaroCP", "main", "service-stopped");

  // The service is still not running at this point, so the new text also shows that a missing
  // driver takes precedence over a missing service in the status line.
  ASSERT_EQ(StopDaemon(), 0);
  ASSERT_TRUE(QTest::qWaitFor([&] { return StatusText() == "Driver is not loaded"; }, kWaitMs))
      << StatusText().toStdString();
  EXPECT_TRUE(StatusInRed());
  SaveScreenshot(*window, "ZenvaroCP", "main", "driver-stopped");
}

}  // namespace
}  // namespace zvtest
