/*
 * Takes the allocation dialog through one complete run with a cache file that cannot be made. Run
 * blocks in the dialog's own loop, so the checks sit in a step that a timer calls every 20 ms from
 * inside that loop. The job is held in a list until the step has seen the dialog appear, hide and
 * return. The step then runs the job, and later ticks answer the failure message, after which Run
 * returns and the collected flags are checked.
 */
#include "controlpanel/qt/alloc_dlg_window.h"

#include "controlpanel/tests/alloc_dlg_fakes.h"
#include "controlpanel/tests/faulty_files.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "testsupport/private_root.h"
#include "ui/testsupport/qt/screenshot.h"

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace {

constexpr std::uint64_t MiB = 1 << 20;

// Calls `step` every 20 ms from the event loop until it returns true.
void Every20ms(QObject& owner, std::function<bool()> step) {
  auto* timer = new QTimer(&owner);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
    if (step()) timer->deleteLater();
  });
  timer->start(20);
}

bool Within(const QRect& inner, const QRect& outer) { return outer.contains(inner); }

// One job that waits until the test lets it run and then fails: the dialog counts down out of sight, appears,
// hides with its owner on "Hide", comes back on the main window's command, and tells the failure.
TEST(AllocDlgWindow, AppearsAfterTheCountdownHidesWithItsOwnerAndTellsAFailure) {
  if (::geteuid() != 0) GTEST_SKIP() << "cache files are handed to root and the admin group: needs root";
  ASSERT_TRUE(zv::win32::SetProgramResources(zv::BuiltInResourceText()));
  zvtest::PrivateRoot root;
  root.AddVolume(u"\\Device\\HarddiskVolume1", u'C');
  zv::DeviceRecord wanted, inForce;
  wanted.Kind = inForce.Kind = 4;
  // The two records differ only from here on: the wanted one has a 64 MiB cache on partition 0,
  // the one in force does not, which gives the run its single job.
  wanted.State = 3;
  wanted.CachePartition = 0;
  wanted.CacheSize = 64 * MiB;
  zv::PartitionRecord c;
  c.DriveLetter = u'C';
  c.VolumeId = 1;
  wanted.Partitions = inForce.Partitions = {c};
  zv::DeviceList wantedList, inForceList;
  wantedList.CachePath = inForceList.CachePath = u"\\ZENVARO\\00000001.001";
  wantedList.Devices = {wanted};
  inForceList.Devices = {inForce};

  QWidget main;
  main.resize(480, 320);
  main.show();
  zvtest::Log log;
  zvtest::RecordingCaching caching(log);
  std::vector<std::function<void()>> held;
  zvtest::FaultyFiles files;
  // The job fails when it sets the cache file's size, which brings up the message checked below.
  files.failing = zvtest::FileStep::SetSize;
  zv::AllocDlgWindow window(&main);

  auto* progress = window.findChild<QProgressBar*>(QString::number(zv::IDC_ALLOC_PROGRESS));
  auto* hide = window.findChild<QPushButton*>(QString::number(zv::IDC_ALLOC_HIDE));
  ASSERT_NE(progress, nullptr);
  ASSERT_NE(hide, nullptr);

  bool sawOutOfSight = false, appeared = false, hidden = false, back = false;
  std::string failedShot;
  Every20ms(window, [&] {
    // Both edges negative means the whole frame lies above and to the left of the screen's origin,
    // not just part of it.
    const bool outOfSight = window.frameGeometry().right() < 0 && window.frameGeometry().bottom() < 0;
    sawOutOfSight = sawOutOfSight || outOfSight;
    if (!appeared) {
      if (outOfSight) return false;
      appeared = true;
      EXPECT_TRUE(main.frameGeometry().contains(window.frameGeometry().center())) << "centred on its parent";
      EXPECT_EQ(progress->value(), 0);
      for (QWidget* control : window.findChildren<QWidget*>())
        EXPECT_TRUE(Within(control->geometry(), window.rect())) << control->metaObject()->className();
      EXPECT_FALSE(zvtest::SaveScreenshot(window, "controlpanel", "allocation", "running").empty());
      QTest::mouseClick(hide, Qt::LeftButton);
      hidden = !window.isVisible() && !main.isVisible();
      window.Presenter()->OnHideClicked();  // what the main window's command does to a hidden dialog
      back = window.isVisible();
      // The job runs here, inside the timer's step; returning false keeps the timer going so that
      // a later tick can find the message box.
      for (auto& work : held) work();
      return false;
    }
    // The failure message, modal over the modal dialog.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return false;
    failedShot = zvtest::SaveScreenshot(*box, "controlpanel", "allocation", "failed");
    EXPECT_EQ(box->icon(), QMessageBox::Critical);
    EXPECT_EQ(box->windowTitle(), "Zenvaro : Control Panel");
    EXPECT_TRUE(box->text().startsWith("Failed to add the cache file.\n\nPlease check")) << box->text().toStdString();
    box->button(QMessageBox::Ok)->click();
    return true;
  });
  // Keeps a stuck dialog from hanging the test: after 60 seconds it ends with -1, which also fails
  // the check for 0 below.
  QTimer::singleShot(60'000, &window, [&] {
    ADD_FAILURE() << "the dialog did not end";
    window.End(-1);
  });

  EXPECT_EQ(window.Run(wantedList, inForceList, caching, std::make_unique<zvtest::HeldWorkers>(held, false), files), 0);
  EXPECT_TRUE(sawOutOfSight);
  EXPECT_TRUE(appeared);
  EXPECT_TRUE(hidden) << "Hide hides the dialog and its owner";
  EXPECT_TRUE(back) << "the main window's command shows it again";
  EXPECT_FALSE(failedShot.empty()) << "no failure message";
  // Caching must be switched back on even though the allocation failed, and each switch happens
  // exactly once.
  EXPECT_EQ(log, (zvtest::Log{"caching off", "caching on"}));
}

}  // namespace
