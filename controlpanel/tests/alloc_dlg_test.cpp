/*
 * Drives the allocation dialog by calling its timer handler by hand and comparing what the view
 * and the caching switch wrote into one shared log. Opening the dialog turns caching off and hands
 * its jobs to held workers, which run only when a test calls RunWorkers, so a test decides whether
 * a tick finds the jobs running or finished. The rule behind most checks is that caching comes
 * back on exactly once, whether the jobs succeed, fail, throw or never run. The last test uses
 * real threads instead.
 */
#include "controlpanel/alloc_dlg.h"
#include "controlpanel/tests/alloc_dlg_fakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using zvtest::Log;
using zvtest::HeldWorkers;
using zvtest::RecordingCaching;
using zvtest::RecordingView;

// Files in name only: there is never an old file, a new one is made at once; Create may throw.
class StubFiles : public zv::AllocationFiles {
 public:
  bool createThrows = false;
  // Null until a Create has succeeded, then a made-up handle; the stub never uses the numbers,
  // they only have to differ from null. The flag is never cleared, so cases that share one stub
  // see the file made by an earlier case.
  HANDLE Open(const std::u16string&, zv::CacheFile&) override { return m_made ? reinterpret_cast<HANDLE>(2) : nullptr; }
  HANDLE Create(const std::u16string&) override {
    if (createThrows) throw std::bad_alloc();
    m_made = true;
    return reinterpret_cast<HANDLE>(1);
  }
  bool SetSize(HANDLE, std::uint64_t) override { return true; }
  bool WriteDirectory(zv::CacheFile&, HANDLE) override { return true; }
  void Close(HANDLE) override {}
  bool Delete(const std::u16string&) override { return true; }
  void DeleteWithFolder(const std::u16string&) override {}
  std::uint32_t SectorSize(const std::u16string&) override { return 4096; }

 private:
  bool m_made = false;
};

constexpr std::uint64_t MiB = 1 << 20;

zv::DeviceRecord Disk(std::uint32_t state, std::uint64_t size, std::uint64_t volumeId = 7) {
  zv::DeviceRecord d;
  d.Kind = 4;
  d.State = state;
  d.CachePartition = 0;
  d.CacheSize = size;
  zv::PartitionRecord e;
  e.DriveLetter = u'E';
  e.VolumeId = volumeId;
  d.Partitions = {e};
  return d;
}

zv::DeviceList Disks(std::vector<zv::DeviceRecord> devices) {
  zv::DeviceList list;
  list.Devices = std::move(devices);
  list.CachePath = u"\\ZENVARO\\00000001.001";
  return list;
}

class AllocDlgTest : public ::testing::Test {
 protected:
  // The dialog asked to go from no cache to one of `size` bytes on one disk (no change when size is 0).
  void Open(std::uint64_t size, bool refuseWorkers = false) {
    const zv::DeviceList inForce = Disks({Disk(4, 0)});
    const zv::DeviceList wanted = Disks({size ? Disk(3, size) : Disk(4, 0)});
    m_dlg = std::make_unique<zv::CAllocDlg>(
        wanted, inForce,
        zv::CAllocDlg::Ports{m_view, m_view, m_caching, std::make_unique<HeldWorkers>(m_held, refuseWorkers), m_files,
                             [](unsigned id) { return id == zv::IDS_ALLOCATION_FAILED ? u"failed" : u"caption"; }});
    m_dlg->OnInitDialog();
  }
  void RunWorkers() {
    for (auto& work : m_held) work();
    m_held.clear();
  }
  // Empties the log as it returns it, so each comparison covers only the calls since the previous
  // Take.
  Log Take() { return std::exchange(m_log, {}); }

  Log m_log;
  RecordingView m_view{m_log};
  RecordingCaching m_caching{m_log};
  StubFiles m_files;
  std::vector<std::function<void()>> m_held;
  // Declared last so that it is destroyed first: the dialog's destructor may still switch caching
  // on, which writes through m_caching into m_log.
  std::unique_ptr<zv::CAllocDlg> m_dlg;
};

// While jobs run, the timer ids count down: 5 kills itself and starts 4, and so on to 0, each with
// interval 100. The tick of timer 1 also centres the dialog, which brings it into sight, and timer
// 0 then keeps ticking without being started again until the jobs are done.
TEST_F(AllocDlgTest, StopsCachingStartsTheJobsAndCountsDownOutOfSight) {
  Open(64 * MiB);
  EXPECT_EQ(Take(), (Log{"centre", "range 0-100", "progress 0", "caching off", "out of sight", "start 5 100"}));
  ASSERT_EQ(m_held.size(), 1u);
  for (int id = 5; id >= 2; --id) {
    m_dlg->OnTimer(id);
    EXPECT_EQ(Take(), (Log{"progress 0", "kill " + std::to_string(id), "start " + std::to_string(id - 1) + " 100"}));
  }
  m_dlg->OnTimer(1);
  EXPECT_EQ(Take(), (Log{"progress 0", "kill 1", "start 0 100", "centre"})) << "still running: it shows";
  m_dlg->OnTimer(0);
  EXPECT_EQ(Take(), (Log{"progress 0"}));
  RunWorkers();
  // With the dialog hidden, the finishing tick must also bring the owners back, otherwise they
  // would stay hidden after it ends.
  m_view.visible = false;  // the user hid it
  m_dlg->OnTimer(0);
  EXPECT_EQ(Take(), (Log{"caching on", "progress 100", "kill 0", "show owners", "end 0"}));
  m_dlg.reset();
  EXPECT_TRUE(Take().empty()) << "caching is switched on once";
}

TEST_F(AllocDlgTest, EndsAtTheFirstTickWhenEverythingIsDone) {
  struct Case {
    const char* what;
    std::uint64_t size;
    bool refuseWorkers;
    bool createThrows;
    Log tick;
  };
  // In each case the work is over before the first tick, so timer 5 is killed and no timer 4
  // starts. Failure takes three routes to the same message: a size under the 16 MiB minimum for
  // new files, an exception inside the job, and a worker that cannot be started.
  const Case cases[] = {
      {"no change: no job", 0, false, false, {"caching on", "progress 100", "kill 5", "end 0"}},
      {"a job done", 64 * MiB, false, false, {"caching on", "progress 100", "kill 5", "end 0"}},
      {"a job failed early is still told", 15 * MiB, false, false,
       {"caching on", "progress 100", "kill 5", "error failed / caption", "end 0"}},
      {"a worker that throws", 64 * MiB, false, true,
       {"caching on", "progress 100", "kill 5", "error failed / caption", "end 0"}},
      {"no worker to be had", 64 * MiB, true, false,
       {"caching on", "progress 100", "kill 5", "error failed / caption", "end 0"}},
  };
  for (const Case& c : cases) {
    m_files.createThrows = c.createThrows;
    Open(c.size, c.refuseWorkers);
    RunWorkers();
    Take();
    m_dlg->OnTimer(5);
    EXPECT_EQ(Take(), c.tick) << c.what;
    m_dlg.reset();
    EXPECT_TRUE(Take().empty()) << c.what;
  }
}

TEST_F(AllocDlgTest, AFailureAfterTheCountdownIsToldOnce) {
  m_files.createThrows = true;
  Open(64 * MiB);
  for (int id = 5; id >= 1; --id) m_dlg->OnTimer(id);
  RunWorkers();
  Take();
  m_dlg->OnTimer(0);
  EXPECT_EQ(Take(), (Log{"caching on", "progress 100", "kill 0", "error failed / caption", "end 0"}));
}

TEST_F(AllocDlgTest, CachingIsOnAgainWhenTheDialogGoesBeforeItsJobsEnded) {
  Open(64 * MiB);
  Take();
  // The held job has not run, so no tick could have ended the dialog; its destructor alone has to
  // turn caching on.
  m_dlg.reset();
  EXPECT_EQ(Take(), (Log{"caching on"}));
}

TEST_F(AllocDlgTest, HideTogglesTheDialogAndItsOwners) {
  Open(64 * MiB);
  Take();
  m_dlg->OnHideClicked();
  // Set by hand because the handler picks its branch from the view's visibility: a visible dialog
  // hides with its owners, a hidden one comes to the front.
  m_view.visible = false;
  m_dlg->OnHideClicked();
  EXPECT_EQ(Take(), (Log{"hide owners", "show in front"}));
}

TEST(AllocDlgThreads, WorkersOnTheirOwnThreadsEndTheDialog) {
  Log log;
  RecordingView view(log);
  RecordingCaching caching(log);
  StubFiles files;
  // The volume ids differ because all three disks carry the letter E and devices are paired by
  // identity; each one must yield its own request.
  const zv::DeviceList inForce = Disks({Disk(4, 0, 1), Disk(4, 0, 2), Disk(4, 0, 3)});
  const zv::DeviceList wanted = Disks({Disk(3, 64 * MiB, 1), Disk(3, 15 * MiB, 2), Disk(3, 32 * MiB, 3)});
  zv::CAllocDlg dlg(wanted, inForce,
                    {view, view, caching, std::make_unique<zv::ThreadWorkers>(), files, [](unsigned) { return u"x"; }});
  dlg.OnInitDialog();
  ASSERT_EQ(dlg.Requests().size(), 3u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  // The id falls from 5 to 0 and stays there, as the real timers would, until a tick logs "end 0"
  // last. The log is cleared before each tick, so the counts below cover the final tick alone: one
  // message for the 15 MiB job that fails among the three.
  for (int id = 5; log.empty() || log.back() != "end 0"; id = std::max(id - 1, 0)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    log.clear();
    dlg.OnTimer(id);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(std::count(log.begin(), log.end(), "error x / x"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "caching on"), 1);
}

}  // namespace
