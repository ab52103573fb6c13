/*
 * Drives the four wizard pages through a WizardSheet over recording views and a fake machine, and
 * checks buttons, texts, settings and what Finish hands on. A detection runs beside the test and
 * its results reach the page through the queued poster, so a test first waits for DetectionRunning
 * to turn false and then calls poster.RunAll. A second fixture uses a machine whose pauses hold a
 * detection open for the cancel tests. The last tests need no sheet: they compare the text of a
 * detected device and check the named event that asks the service for a cache build.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "common/handle_holder.h"
#include "controlpanel/cache_build_request.h"
#include "controlpanel/tests/recording_wizard.h"
#include "controlpanel/tests/wizard_fakes.h"
#include "controlpanel/wizard_choice_pages.h"
#include "controlpanel/wizard_detected_entry.h"
#include "controlpanel/wizard_detected_page.h"
#include "controlpanel/wizard_progress_page.h"
#include "controlpanel/wizard_strings.h"
#include "common/null_dacl_security_attributes.h"
#include "service/zenvaro_service.h"
#include "testsupport/private_root.h"

namespace {

using namespace zv;
using zvtest::Device;
using zvtest::GiB;
using zvtest::MiB;
using zvtest::Text;

using zvtest::QueuedPoster;
using zvtest::RecordingWizard;

// Cuts each UTF-16 unit down to a char, which is exact for ASCII alone; it serves the messages of
// failed checks.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// A machine whose pauses last until the detection is told to stop (at most 10 s).
struct SlowMachine : zvtest::FakeMachine {
  // Waits on the stop event itself where the base class just polls it, so a detection that reaches
  // a pause stays running until it is told to stop. After 10 s it returns false, and a stop that
  // never comes makes a test fail instead of hang.
  bool Pause(HANDLE stopEvent, DWORD milliseconds) override {
    pauses.push_back(milliseconds);
    const bool stopped = WaitForSingleObject(stopEvent, 10000) == WAIT_OBJECT_0;
    if (stopped) ++stoppedPauses;
    return stopped;
  }
  // Atomic, because pauses run on the detection's side while the test reads the count.
  std::atomic<int> stoppedPauses{0};
};

// Polls about once a millisecond and gives up after 10 s, so the caller's ASSERT_TRUE reports a
// detection that does not end. The condition is tested before the deadline, so one that already
// holds succeeds without any sleep.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The four pages in a sheet over recording views; the machine has the system disk, a stick and a disk.
class WizardPagesTest : public ::testing::Test {
 protected:
  // Takes ownership of the machine. In the body the parameter hides the member of the same name,
  // but both point to the same object. The pages already refer to it by then, so the devices,
  // speeds and free space must be filled in before a test starts a detection.
  explicit WizardPagesTest(zvtest::FakeMachine* machine = new zvtest::FakeMachine) : machine(machine) {
    DeviceRecord memory = Device(DEVICE_KIND_SYSTEM_MEMORY, 1);
    DeviceRecord stick = Device(DEVICE_KIND_REMOVABLE, 2);
    DeviceRecord disk = Device(DEVICE_KIND_HARD_DISK, 3);
    machine->devices.Devices = {memory, stick, disk};
    // Keyed by the volume ids given to Device above, in bytes per second and microseconds: the
    // system disk reads 100,000,000 bytes per second and seeks in 8 ms.
    machine->speeds = {{1, {100'000'000, 8000}}, {2, {20'000'000, 500}}, {3, {150'000'000, 6000}}};
    machine->free = {{zvtest::RootOf(memory, 0), 50 * GiB},
                     {zvtest::RootOf(stick, 0), 8 * GiB},
                     {zvtest::RootOf(disk, 0), 64 * MiB}};
    // One device on a volume that the detection does not list, so a test can tell the
    // configuration in force (one entry) from the wanted one (three entries).
    current.Devices = {Device(DEVICE_KIND_HARD_DISK, 7)};
    welcome.OnInitDialog();
    progress.OnInitDialog();
    detected.OnInitDialog();
    result.OnInitDialog();
  }
  ~WizardPagesTest() override = default;

  // Next from the welcome page, and the detection run to its end.
  void Detect() {
    sheet.Start();
    sheet.OnNext();
    // A failed ASSERT here leaves this helper but not the test that called it, which then goes on
    // with an unfinished detection.
    ASSERT_TRUE(WaitUntil([&] { return !progress.DetectionRunning(); }));
    // Comes after the wait, so that everything the finished detection posted is already in the
    // queue and gets delivered.
    poster.RunAll();
  }

  // The declaration order matters: the pages and the sheet hold references to the members above
  // them, and destruction runs in reverse, so a page that still has to stop its detection finds
  // the machine, view and poster alive.
  std::unique_ptr<zvtest::FakeMachine> machine;
  RecordingWizard view;
  QueuedPoster poster;
  WizardSettings settings;
  DeviceList current;
  // First the wanted devices, then the configuration in force, one pair for each write.
  std::vector<std::pair<DeviceList, DeviceList>> allocations;
  int builds = 0;
  CWizWelcomePage welcome{settings, view, view};
  CWizProgressPage progress{settings, {view, view, view, poster, *machine, Text}};
  CWizDetectedPage detected{settings, view, view, Text};
  // The three callbacks stand in for reading the current configuration, writing the allocation and
  // asking for a build; the tests look at what they recorded.
  CWizResultPage result{settings, view, view,
                        {[this] { return current; },
                         [this](DeviceList wanted, DeviceList inForce) { allocations.emplace_back(wanted, inForce); },
                         [this] { ++builds; }}};
  WizardSheet sheet{view, {&welcome, &progress, &detected, &result}};
};

// Walks forward to the last page and back again, checking the buttons at each stop. The log at the
// end pins the order in which the pages were shown.
TEST_F(WizardPagesTest, ThroughThePagesWithTheButtonsEachAllows) {
  sheet.Start();
  EXPECT_EQ(view.buttons, WIZARD_NEXT);
  EXPECT_TRUE(view.boxes[IDC_WIZ_HIDDEN_MEMORY]);
  EXPECT_TRUE(view.boxes[IDC_WIZ_BUILD_NOW]);
  EXPECT_FALSE(view.boxes[IDC_WIZ_ENCRYPT]);
  // Set before Next, because leaving the welcome page is what copies the box into the settings.
  // The detection then writes no line about unmanaged memory, which is checked further down.
  view.boxes[IDC_WIZ_HIDDEN_MEMORY] = false;
  sheet.OnNext();
  EXPECT_FALSE(settings.DetectHiddenMemory);
  EXPECT_EQ(view.buttons, WIZARD_BACK);  // Next waits for the detection
  ASSERT_TRUE(WaitUntil([&] { return !progress.DetectionRunning(); }));
  EXPECT_EQ(view.buttons, WIZARD_BACK);  // only what the page's thread took in counts
  poster.RunAll();
  EXPECT_EQ(view.buttons, WIZARD_BACK | WIZARD_NEXT);
  EXPECT_EQ(view.progress, 100);
  // Position 0 means that the text starts with this line, not merely that it contains it.
  EXPECT_EQ(view.text.find(u"Detecting available devices...  3 found...  Done\n"), 0u);
  EXPECT_EQ(view.text.find(u"unmanaged"), std::u16string::npos);
  EXPECT_NE(view.text.find(u"Done\n\n\nTo continue, click Next"), std::u16string::npos);
  EXPECT_FALSE(settings.DetectionPending);
  EXPECT_TRUE(settings.ResultsReady);
  EXPECT_TRUE(view.questions.empty());

  sheet.OnNext();  // the detected page shows the results once
  EXPECT_FALSE(settings.ResultsReady);
  EXPECT_EQ(view.buttons, WIZARD_BACK | WIZARD_NEXT);
  ASSERT_EQ(view.entries.size(), 3u);
  EXPECT_EQ(view.checks, (std::vector<bool>{true, true, false}));  // the disk has 64 MiB free
  EXPECT_FALSE(view.restoreEnabled);

  sheet.OnNext();
  EXPECT_EQ(view.buttons, WIZARD_BACK | WIZARD_FINISH);
  sheet.OnBack();  // back to the detected page: Back and Next, not Finish
  EXPECT_EQ(view.buttons, WIZARD_BACK | WIZARD_NEXT);
  sheet.OnBack();  // the progress page keeps its results
  EXPECT_EQ(view.buttons, WIZARD_BACK | WIZARD_NEXT);
  EXPECT_FALSE(progress.DetectionRunning());
  EXPECT_EQ(view.log, (std::vector<std::string>{"range 0-100", "page 0", "page 1", "page 2", "page 3", "page 2",
                                                "page 1"}));
}

TEST_F(WizardPagesTest, TheUsersChecksStayUntilTheNextDetectionAndRestorePutsTheProposalBack) {
  Detect();
  sheet.OnNext();
  // Setting the recorded checks tells the page nothing, so OnCheckChanged has to be called by
  // hand, as a click would do.
  view.checks = {false, true, true};  // the user's choice
  detected.OnCheckChanged();
  EXPECT_TRUE(view.restoreEnabled);
  sheet.OnNext();
  // Leaving the page turns the checks into device states: an unchecked device gets no cache file,
  // a checked one counts as loaded.
  EXPECT_EQ(settings.Devices.Devices[0].State, DEVICE_STATE_NO_CACHE_FILE);
  EXPECT_EQ(settings.Devices.Devices[2].State, DEVICE_STATE_LOADED);
  sheet.OnBack();
  EXPECT_EQ(view.checks, (std::vector<bool>{false, true, true}));  // not rebuilt

  detected.OnRestoreClicked();
  EXPECT_EQ(view.checks, (std::vector<bool>{true, true, false}));
  EXPECT_FALSE(view.restoreEnabled);

  // Back to the welcome page and forward again: a new detection replaces the user's checks.
  view.checks = {false, false, false};
  // Two steps back lead from the detected page over the progress page to the welcome page. The
  // Next that follows starts the new detection.
  sheet.OnBack();
  sheet.OnBack();
  sheet.OnNext();
  ASSERT_TRUE(WaitUntil([&] { return !progress.DetectionRunning(); }));
  poster.RunAll();
  sheet.OnNext();
  EXPECT_EQ(view.checks, (std::vector<bool>{true, true, false}));
  // Two detections of three devices each, 2 x 3 = 6, so the second one measured afresh.
  EXPECT_EQ(machine->measured.size(), 6u);
}

TEST_F(WizardPagesTest, FinishWritesThroughTheAllocationAndAsksForABuild) {
  Detect();
  sheet.OnNext();
  view.checks = {true, true, true};  // the disk too, though not recommended
  sheet.OnNext();
  view.boxes[IDC_WIZ_ENCRYPT] = true;
  sheet.OnFinish();
  EXPECT_EQ(view.log.back(), "end 1");
  ASSERT_EQ(allocations.size(), 1u);
  const DeviceList& wanted = allocations[0].first;
  ASSERT_EQ(wanted.Devices.size(), 3u);
  EXPECT_EQ(allocations[0].second.Devices.size(), 1u);  // the configuration in force
  EXPECT_EQ(wanted.Devices[2].State, DEVICE_STATE_LOADED);
  // The user's check overrides the proposal but not the size, which stays at the 64 MiB that are
  // free on the disk.
  EXPECT_EQ(wanted.Devices[2].CacheSize, 64 * MiB);
  // Only removable devices are scrambled.
  EXPECT_FALSE(wanted.Devices[0].Encrypted);
  EXPECT_TRUE(wanted.Devices[1].Encrypted);
  EXPECT_FALSE(wanted.Devices[2].Encrypted);
  EXPECT_EQ(builds, 1);
}

TEST_F(WizardPagesTest, FinishWithoutTheBuildAndUncheckedDevicesAsksForNoBuild) {
  Detect();
  sheet.OnNext();
  view.checks = {false, false, false};
  sheet.OnNext();
  view.boxes[IDC_WIZ_BUILD_NOW] = false;
  sheet.OnFinish();
  ASSERT_EQ(allocations.size(), 1u);
  // Finish writes the allocation even with nothing checked, and each device goes in as having no
  // cache file.
  for (const DeviceRecord& device : allocations[0].first.Devices) EXPECT_EQ(device.State, DEVICE_STATE_NO_CACHE_FILE);
  EXPECT_EQ(builds, 0);
  EXPECT_FALSE(settings.BuildNow);
}

TEST_F(WizardPagesTest, CancelEndsWithoutWriting) {
  Detect();
  sheet.OnNext();
  sheet.OnCancel();
  // The log ends with 0 for a cancelled wizard and with 1 for a finished one.
  EXPECT_EQ(view.log.back(), "end 0");
  EXPECT_TRUE(allocations.empty());
  EXPECT_EQ(builds, 0);
}

class WizardCancelTest : public WizardPagesTest {
 protected:
  // The base class owns the machine. Its being a SlowMachine is what makes the static_cast in the
  // closing test valid.
  WizardCancelTest() : WizardPagesTest(new SlowMachine) {}
};

// Leaving a running detection asks first; OK tells it to stop and it ends by itself, the page stays usable
// and what the stopped run still posted is dropped.
TEST_F(WizardCancelTest, LeavingARunningDetectionAsksAndStopsItCooperatively) {
  sheet.Start();
  sheet.OnNext();
  ASSERT_TRUE(progress.DetectionRunning());
  // The recording view gives this answer to the next question; Cancel means that the user stays
  // and the detection goes on.
  view.answer = ui::MessageAnswer::Cancel;
  sheet.OnNext();
  EXPECT_EQ(sheet.Current(), 1u);
  EXPECT_TRUE(progress.DetectionRunning());
  ASSERT_EQ(view.questions.size(), 1u);
  EXPECT_EQ(view.questions[0], "Do you want to cancel the detection process? / Zenvaro");

  view.answer = ui::MessageAnswer::Ok;
  sheet.OnBack();
  EXPECT_EQ(sheet.Current(), 0u);
  // Checked without WaitUntil, so OnBack itself must have waited for the detection to end.
  EXPECT_FALSE(progress.DetectionRunning());  // ended within the bounded wait: nothing was killed
  // Delivers whatever the stopped run left in the queue; the checks below show that it changes
  // neither the text nor the settings.
  poster.RunAll();
  EXPECT_EQ(view.buttons, WIZARD_NEXT);
  EXPECT_TRUE(view.text.empty());
  EXPECT_TRUE(settings.DetectionPending);
  EXPECT_FALSE(settings.ResultsReady);
}

TEST_F(WizardCancelTest, ClosingTheWizardStopsARunningDetection) {
  // A page of its own instead of the fixture's, so that the test can destroy it while its
  // detection runs.
  auto page = std::make_unique<CWizProgressPage>(settings, CWizProgressPage::Ports{view, view, view, poster, *machine, Text});
  // Set by hand because no welcome page comes first; with the flag set, OnSetActive starts a
  // detection.
  settings.DetectionPending = true;
  page->OnSetActive();
  ASSERT_TRUE(page->DetectionRunning());
  page.reset();  // returns once the detection saw its stop
  // One pause that ended through the stop event; a pause that timed out would not be counted.
  EXPECT_EQ(static_cast<SlowMachine&>(*machine).stoppedPauses, 1);
}

// Each row is compared with its whole markup. The state decides between advice for and against:
// "small" has the figures of "fast stick" and is still not recommended, with low space as its
// reason. MB here means 1,048,576 bytes, so 100,000,000 bytes per second show as 95.37.
TEST(WizardDetectedEntry, TheVerdictTheSpeedAndTheReason) {
  const LONG speed = 100'000'000, seek = 8000;  // the system disk
  const struct Row {
    const char* what;
    ULONG kind;
    ULONG state;
    ULONGLONG size;
    LONG read, seekTime;
    std::u16string expected;
  } rows[] = {
      {"memory", DEVICE_KIND_SYSTEM_MEMORY, DEVICE_STATE_LOADED, 1024 * MiB, speed, seek,
       u"<b>System Memory</b> <i>Cache size: 1024MB</i><br><b><font color=\"#00aa00\">We highly recommend you to use "
       u"this device.</font></b><br><br>" + Text(IDS_DESCRIPTION_SYSTEM_MEMORY) + u"<br>"},
      {"too little memory", DEVICE_KIND_SYSTEM_MEMORY, DEVICE_STATE_NO_CACHE_FILE, 0, speed, seek,
       u"<b>System Memory</b> <i>Cache size: 0MB</i><br><b><font color=\"#880000\">We do not recommend you to use "
       u"this device.</font></b><br><br>" + Text(IDS_WIZ_LOW_MEMORY) + u"<br>"},
      {"the system disk's twin", DEVICE_KIND_HARD_DISK, DEVICE_STATE_LOADED, 2000 * MiB, speed, seek,
       u"<b>D:\\</b> <i>Cache size: 2000MB</i><br><b><font color=\"#007700\">We recommend you to use this "
       u"device.</font></b><br><br>Read speed is 95.37 MB/sec and random access time is 8.00 ms. The overal random "
       u"read speed can increase up to x2.0 times.<br><br>" + Text(IDS_WIZ_FAST_SEEK) + u"<br>"},
      {"fast stick", DEVICE_KIND_REMOVABLE, DEVICE_STATE_LOADED, 2000 * MiB, 200'000'000, 500,
       u"<b>D:\\</b> <i>Cache size: 2000MB</i><br><b><font color=\"#00aa00\">We highly recommend you to use this "
       u"device.</font></b><br><br>Read speed is 190.73 MB/sec and random access time is 0.50 ms. The overal random "
       u"read speed can increase up to x15.0 times.<br><br>" + Text(IDS_WIZ_FAST_BOTH) + u"<br>"},
      {"fast reads only", DEVICE_KIND_HARD_DISK, DEVICE_STATE_LOADED, 2000 * MiB, 200'000'000, 7000,
       u"<b>D:\\</b> <i>Cache size: 2000MB</i><br><b><font color=\"#007700\">We recommend you to use this "
       u"device.</font></b><br><br>Read speed is 190.73 MB/sec and random access time is 7.00 ms. The overal random "
       u"read speed can increase up to x2.1 times.<br><br>" + Text(IDS_WIZ_FAST_READ) + u"<br>"},
      {"small", DEVICE_KIND_REMOVABLE, DEVICE_STATE_NO_CACHE_FILE, 100 * MiB, 200'000'000, 500,
       u"<b>D:\\</b> <i>Cache size: 100MB</i><br><b><font color=\"#880000\">We do not recommend you to use this "
       u"device.</font></b><br><br>Read speed is 190.73 MB/sec and random access time is 0.50 ms. The overal random "
       u"read speed can increase up to x15.0 times.<br><br>" + Text(IDS_WIZ_LOW_SPACE) + u"<br>"},
      {"slow", DEVICE_KIND_HARD_DISK, DEVICE_STATE_NO_CACHE_FILE, 2000 * MiB, 50'000'000, 20000,
       u"<b>D:\\</b> <i>Cache size: 2000MB</i><br><b><font color=\"#880000\">We do not recommend you to use this "
       u"device.</font></b><br><br>Read speed is 47.68 MB/sec and random access time is 20.00 ms. The overal "
       u"random read speed can increase up to x1.4 times.<br><br>" + Text(IDS_WIZ_SLOW_DEVICE) + u"<br>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Volume 1 gets the drive letter 'C' + 1, which is why the rows expect D:\.
    DeviceRecord device = Device(row.kind, 1);
    device.State = row.state;
    device.CacheSize = row.size;
    device.ReadSpeed = row.read;
    device.SeekTime = row.seekTime;
    EXPECT_EQ(DetectedEntryText(device, speed, seek, Text), row.expected);
  }
}

TEST(WizardDetectedEntry, NoSystemDiskScoreShowsNoRatioAndLabelsStayText) {
  DeviceRecord device = Device(DEVICE_KIND_HARD_DISK, 1, 1, u"<b>R&D\"</b>");
  device.State = DEVICE_STATE_LOADED;
  device.CacheSize = 2000 * MiB;
  device.ReadSpeed = 50'000'000;
  device.SeekTime = 300;
  // With no figures for the system disk there is nothing to compare with; -1 marks that, and the
  // text shows "n/a" where a division by zero would print "inf" or "nan".
  EXPECT_EQ(SpeedRatioTenths(device, 0, 0), -1);
  const std::u16string text = DetectedEntryText(device, 0, 0, Text);
  EXPECT_EQ(text.find(u"<b>&lt;b&gt;R&amp;D&quot;&lt;/b&gt; (D:\\)</b> <i>"), 0u) << Narrow(text);
  EXPECT_NE(text.find(u"can increase up to xn/a times."), std::u16string::npos) << Narrow(text);
  EXPECT_EQ(text.find(u"inf"), std::u16string::npos);
  EXPECT_EQ(text.find(u"nan"), std::u16string::npos);
}

// The build is asked for only when the service's event exists, and a build asked for already is left alone.
TEST(CacheBuildRequest, SetsTheServicesEventOnlyWhenItIsClear) {
  zvtest::PrivateRoot root;
  EXPECT_FALSE(RequestCacheBuild());  // no service
  NullDaclSecurityAttributes everyone;
  HandleHolder event;
  // A manual-reset event, initially clear. The zero-length waits below therefore read its state
  // without clearing it, and the second request meets an event that is still set.
  event.Set(CreateEventW(everyone.Get(), TRUE, FALSE, CACHE_NOW_EVENT_NAME));
  ASSERT_TRUE(event.IsValid());
  EXPECT_TRUE(RequestCacheBuild());
  EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(RequestCacheBuild());
  EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
}

}  // namespace
