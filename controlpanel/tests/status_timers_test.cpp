/*
 * Drives the periodic refresh of the control panel window by hand, with a fake clock, power supply
 * and view and a peer that plays the driver. A test changes the fakes, calls RefreshStatus or
 * FillProgress, and reads what reached the view, the peer's call log or the counters. The service
 * is represented by a named event: while the fixture holds it the service counts as running, and
 * setting it stands for a running build. Time moves only when a test changes the tick, so the
 * limits can be hit to the millisecond.
 */
#include "controlpanel/status_timers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "common/null_dacl_security_attributes.h"
#include "controlpanel/tests/volume_list_fixture.h"
#include "platform/win32/sync_api.h"
#include "service/idle_detection.h"
#include "service/zenvaro_service.h"

namespace {

using namespace zv;

// The timers and the build record read the same tick, so moving it ages both at once.
struct FakeSystem : StatusSystem {
  bool onAc = true;
  DWORD tick = 1000;
  bool powerSave = true;
  int serviceStarts = 0;
  bool OnAcPower() override { return onAc; }
  DWORD TickCount() override { return tick; }
  bool PowerSaveEnabled() override { return powerSave; }
  void StartCacheService() override { ++serviceStarts; }
};

struct RecordingView : StatusView {
  std::u16string status;
  bool error = false;
  std::u16string fill;
  std::map<int, int> bars;
  // Keeps the whole history, unlike the other fields, because the size of each step between frames
  // is checked.
  std::vector<int> frames;
  void SetStatusText(std::u16string_view text, bool isError) override {
    status = text;
    error = isError;
  }
  void SetFillText(std::u16string_view text) override { fill = text; }
  void SetBar(int id, int percent) override { bars[id] = percent; }
  void SetTrayFrame(int frame) override { frames.push_back(frame); }
};

HANDLE MakeEvent(LPCWSTR name) {
  NullDaclSecurityAttributes security;
  // Manual reset and initially clear: once set, the event stays set for each waiter until
  // ResetEvent.
  return CreateEventW(security.Get(), TRUE, FALSE, name);
}

// Opens the event and never creates it, so a name nobody holds counts as not set. The zero timeout
// only samples the state, and waiting on a manual-reset event does not clear it.
bool EventIsSet(LPCWSTR name) {
  HandleHolder event;
  event.Set(OpenEventW(SYNCHRONIZE, FALSE, name));
  return event && WaitForSingleObject(event.Get(), 0) == WAIT_OBJECT_0;
}

class StatusTimersTest : public zvtest::VolumeListTest {
 protected:
  StatusTimersTest() {
    // Copies volumes at the time of each request, so a test changes what the driver reports just
    // by editing the member. The handler is in place before the peer starts.
    peer.handlers.volumeList = [this](DioVolumeList& out) { std::memcpy(&out, &volumes, sizeof out); };
    peer.Start();
  }

  // The links capture the fixture, so the timers must not outlive it; the tests hold them in
  // locals. The two flags set the link state the timers start from, without the peer being
  // changed.
  std::unique_ptr<StatusTimers> MakeTimers(bool linked = true, bool versionOk = true) {
    StatusListLinks links;
    links.selectedSlot = [this]() -> std::optional<DioVolumeSlot> {
      if (!selected) return std::nullopt;
      DioVolumeSlot slot{};
      slot.VolumeId = *selected;
      return slot;
    };
    links.listEmpty = [this] { return listEmpty; };
    links.startFill = [this] { ++fills; };
    links.driverLost = [this] { ++losses; };
    return std::make_unique<StatusTimers>(view, system, record, links, linked, versionOk);
  }
  // The service is up: it keeps the cache-now event.
  void StartService() { serviceEvent.Set(MakeEvent(CACHE_NOW_EVENT_NAME)); }

  FakeSystem system;
  RecordingView view;
  // The clock is read through this on each call, not copied, so it follows later changes of the
  // tick.
  CCacheBuilderStat record{[this] { return system.tick; }};
  DioVolumeList volumes{};
  // Empty means that no row of the list is selected.
  std::optional<ULONGLONG> selected;
  bool listEmpty = false;
  int fills = 0;
  int losses = 0;
  HandleHolder serviceEvent;
};

TEST_F(StatusTimersTest, PowerModeFollowsTheSupplyAndTheSetting) {
  StartService();
  auto timers = MakeTimers();
  timers->RefreshStatus();
  // Adds both calls up, so it also rules out a needless message that power saving is off.
  EXPECT_EQ(peer.handlers.CountCalls("SetPowerSave(1)") + peer.handlers.CountCalls("SetPowerSave(0)"), 0)
      << "starting on mains power changes nothing";
  EXPECT_EQ(view.status, u"Active");

  system.onAc = false;
  timers->RefreshStatus();
  EXPECT_EQ(peer.handlers.CountCalls("SetPowerSave(1)"), 1);
  EXPECT_TRUE(EventIsSet(NON_IDLE_EVENT_NAME)) << "the service must build nothing on battery";
  EXPECT_EQ(view.status, u"Active (power save mode)");
  timers->RefreshStatus();
  EXPECT_EQ(peer.handlers.CountCalls("SetPowerSave(1)"), 1) << "told once per change";

  system.onAc = true;
  timers->RefreshStatus();
  EXPECT_EQ(peer.handlers.CountCalls("SetPowerSave(0)"), 1);
  EXPECT_FALSE(EventIsSet(NON_IDLE_EVENT_NAME));
  EXPECT_EQ(view.status, u"Active");

  // Power saving switched off on battery: the window forgets its decision and the next refresh tells again.
  system.onAc = false;
  // The supply changes while the setting is off, so the driver is told 0 once more, taking the
  // count from 1 to 2, and the non-idle event stays clear.
  system.powerSave = false;
  timers->RefreshStatus();
  EXPECT_EQ(peer.handlers.CountCalls("SetPowerSave(0)"), 2);
  EXPECT_FALSE(EventIsSet(NON_IDLE_EVENT_NAME));
  system.powerSave = true;
  timers->ForgetPowerDecision();
  timers->RefreshStatus();
  EXPECT_EQ(peer.handlers.CountCalls("SetPowerSave(1)"), 2);
  EXPECT_TRUE(EventIsSet(NON_IDLE_EVENT_NAME));
}

TEST_F(StatusTimersTest, StatusLineSaysWhatHoldsFirst) {
  struct Case {
    const char* name;
    bool linked, versionOk, service, empty;
    ULONG idlePeriods;  // with none, a case whose text says "Paused" has caching off
    bool onAc;
    std::u16string text;
    bool error;
  };
  // Where several states could hold, the row shows which text wins: the version row has a linked
  // driver and a running service and still reports the mismatch. An empty list and paused caching
  // are not errors.
  const Case cases[] = {
      {"version", true, false, true, false, 0, true, u"Driver version mismatch", true},
      {"no driver", false, true, true, false, 0, true, u"Driver is not loaded", true},
      {"no service", true, true, false, false, 0, true, u"Service is not running", true},
      {"no caches", true, true, true, true, 0, true, u"No cache drives", false},
      {"caching off", true, true, true, false, 0, true, u"Paused", false},
      {"journal not collected", true, true, true, false, 2, true, u"Paused.", false},
      {"battery", true, true, true, false, 0, false, u"Active (power save mode)", false},
      {"active", true, true, true, false, 0, true, u"Active", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the event of the previous case. The timers of that case are already destroyed, so no
    // handle of theirs keeps the service looking alive.
    serviceEvent.Close();
    if (c.service) StartService();
    listEmpty = c.empty;
    peer.handlers.idlePeriods = c.idlePeriods;
    // Compares the whole text, so the journal row, whose text ends in a full stop, keeps caching
    // on and is paused by its idle periods alone.
    peer.handlers.cachingOn = c.text != u"Paused";
    system.onAc = c.onAc;
    auto timers = MakeTimers(c.linked, c.versionOk);
    timers->RefreshStatus();
    EXPECT_EQ(view.status, c.text);
    EXPECT_EQ(view.error, c.error);
  }
}

TEST_F(StatusTimersTest, ARunningBuildShowsItsProgressWithOneToFiveDots) {
  StartService();
  // The service's event being set is what marks a build as running.
  SetEvent(serviceEvent.Get());
  auto timers = MakeTimers(false, true);  // a build outranks every other state
  timers->RefreshStatus();
  record.SetProgress(42);
  const std::u16string prefix = u"Building cache (42%)";
  std::size_t previousDots = 0;
  // Seven refreshes are more than one cycle of five, so the step back from five dots to one is
  // included: 5 % 5 + 1 is 1. The number of dots at the start is left open, which is why the first
  // pass compares nothing.
  for (int refresh = 0; refresh < 7; ++refresh) {
    timers->RefreshStatus();
    ASSERT_EQ(view.status.substr(0, prefix.size()), prefix);
    EXPECT_FALSE(view.error);
    const std::size_t dots = view.status.size() - prefix.size();
    EXPECT_EQ(view.status.substr(prefix.size()), std::u16string(dots, u'.'));
    if (refresh > 0) {
      EXPECT_EQ(dots, previousDots % 5 + 1);
    }
    previousDots = dots;
  }
}

TEST_F(StatusTimersTest, AMissingServiceIsNoticedWithinFiveSecondsAndStartedAtMostOncePerMinute) {
  StartService();
  auto timers = MakeTimers();
  timers->RefreshStatus();
  serviceEvent.Close();  // the service went away; the window still holds the event
  // The service was last seen at tick 1000. At 6000 exactly five seconds have passed and the old
  // answer still stands; one more millisecond makes the timers look again.
  system.tick += 5000;
  timers->RefreshStatus();
  EXPECT_EQ(view.status, u"Active");
  system.tick += 1;
  timers->RefreshStatus();
  EXPECT_EQ(view.status, u"Service is not running");
  EXPECT_TRUE(view.error);

  // The miss was noticed at 6001, so 66001 is exactly a minute later and still too soon, and 66002
  // brings the first start.
  system.tick += 60000;
  timers->RefreshStatus();
  EXPECT_EQ(system.serviceStarts, 0) << "a minute from the first miss, not sooner";
  system.tick += 1;
  timers->RefreshStatus();
  EXPECT_EQ(system.serviceStarts, 1);
  system.tick += 30000;
  timers->RefreshStatus();
  EXPECT_EQ(system.serviceStarts, 1);

  // The speed check keeps the service stopped while it measures.
  HandleHolder nonIdle;
  nonIdle.Set(MakeEvent(NON_IDLE_EVENT_NAME));
  SetEvent(nonIdle.Get());
  // Now more than a minute after the start at 66002, so only the non-idle event holds the next one
  // back.
  system.tick += 60001;
  timers->RefreshStatus();
  EXPECT_EQ(system.serviceStarts, 1);
  ResetEvent(nonIdle.Get());
  // The tick has not moved since the held refresh: the start was already due and happens as soon
  // as the event is clear.
  timers->RefreshStatus();
  EXPECT_EQ(system.serviceStarts, 2);

  // Across the wrap of the tick count.
  system.tick = 0xFFFFFF00u;
  timers->RefreshStatus();
  // Taken after the refresh at the new tick, because that one may start the service itself.
  const int before = system.serviceStarts;
  // Wraps the 32-bit tick to 59745. Unsigned subtraction of the earlier tick still gives 60001,
  // just over the minute.
  system.tick += 60001;
  timers->RefreshStatus();
  EXPECT_EQ(system.serviceStarts, before + 1);
}

TEST_F(StatusTimersTest, TheListIsFilledAgainWhenTheDriversVolumesChange) {
  StartService();
  auto timers = MakeTimers();
  zvtest::PutSlot(volumes, {2, u"\\Device\\HarddiskVolume2", u'D', u"", 20});
  // Bit 2 belongs to slot 2, the one filled above.
  volumes.CacheFileMask = 1u << 2;
  timers->RefreshStatus();
  EXPECT_EQ(fills, 1);
  timers->RefreshStatus();
  EXPECT_EQ(fills, 1) << "nothing changed";

  // Drive letters count from 1 for A, so E is 5.
  volumes.Slots[2].DriveIndex = static_cast<USHORT>(u'E' - u'A' + 1);
  timers->RefreshStatus();
  EXPECT_EQ(fills, 2) << "a new drive letter";
  // The slot itself is unchanged here; a difference in the masks is enough for a new fill.
  volumes.CacheLoadedMask = 1u << 2;
  timers->RefreshStatus();
  EXPECT_EQ(fills, 3);

  EXPECT_EQ(losses, 0);
  // From here the driver does not answer, and the next refresh has to find that out by itself.
  peer.Stop();
  timers->RefreshStatus();
  EXPECT_FALSE(timers->DriverLinked());
  EXPECT_EQ(losses, 1) << "the list is told its states are unknown";
  timers->RefreshStatus();
  EXPECT_EQ(view.status, u"Driver is not loaded");
  EXPECT_TRUE(view.error);
  EXPECT_EQ(losses, 1) << "once";

  // Its daemon restarted: the window links to it again and lists its volumes afresh, though they look the same.
  peer.Start();
  timers->RefreshStatus();
  timers->RefreshStatus();
  EXPECT_TRUE(timers->DriverLinked());
  EXPECT_EQ(view.status, u"Active");
  EXPECT_FALSE(view.error);
  // The count goes from 3 to 4 over both refreshes, so linking again fills the list once and not
  // on each pass.
  EXPECT_EQ(fills, 4);
}

TEST_F(StatusTimersTest, FillLevelComesFromTheDriverOrTheBuildRecord) {
  StartService();
  auto timers = MakeTimers();
  timers->RefreshStatus();
  EXPECT_EQ(view.fill, u"") << "nothing selected";

  selected = 77;
  // A cache file size other than zero means the driver has the cache loaded, so its own fill level
  // is used; zero turns to the build record.
  peer.handlers.volumeInfo.CacheFileSize = 64 << 20;
  peer.handlers.volumeInfo.FillLevel = 57;
  timers->RefreshStatus();
  EXPECT_EQ(view.fill, u"57%");
  EXPECT_EQ(record.GetVolumeValue(77), 57u) << "published for the service";

  // A level of 99 is shown as full.
  peer.handlers.volumeInfo.FillLevel = 99;
  timers->RefreshStatus();
  EXPECT_EQ(view.fill, u"100%");

  // The driver has not loaded the cache: the service's figure.
  peer.handlers.volumeInfo.CacheFileSize = 0;
  record.SetVolumeValue(77, 31);
  timers->RefreshStatus();
  EXPECT_EQ(view.fill, u"31%");
  // This volume has no entry in the record, which reads as 0 and not as unknown.
  selected = 78;
  timers->RefreshStatus();
  EXPECT_EQ(view.fill, u"0%");

  // The driver is gone: the stored figure is not passed off as its own.
  selected = 77;
  peer.Stop();
  timers->RefreshStatus();
  EXPECT_EQ(view.fill, u"-");
}

TEST_F(StatusTimersTest, BarsFollowTheCountersAndTheTrayStepsOneFramePerCall) {
  auto timers = MakeTimers();
  // A reference into the peer, so each change to stat is what the next FillProgress reads.
  DioStat& stat = peer.handlers.statImage;
  stat.CacheBytes = 300;
  stat.OrigBytes = 100;
  stat.UntrackedBytes = 0;
  peer.handlers.uptime = 1000;
  // 499 busy out of 1000 is just under half, and whole-number division makes it 49.
  stat.BusyTime = 499;
  // The return value is the delay until the next call: fast while the driver answers, slow once it
  // is gone.
  EXPECT_EQ(timers->FillProgress(), STATISTICS_FAST_MS);
  EXPECT_EQ(view.bars[IDC_OVERALL_BAR], 74);  // 300 * 100 / 401
  EXPECT_EQ(view.bars[IDC_LAST_BAR], 37);     // rises by half the way to 74
  EXPECT_EQ(view.bars[IDC_LOAD_BAR], 16);     // a third of the way to 49
  EXPECT_EQ(view.frames.back(), 1);

  // Every read from the caches from now on: the frame climbs one step per call up to 16 and stays there.
  for (int call = 0; call < 40; ++call) {
    // Only cache bytes grow, so the ratio for each interval is 1000 * 100 / 1001, which is 99 and
    // never quite 100.
    stat.CacheBytes += 1000;
    peer.handlers.uptime += 1000;
    timers->FillProgress();
  }
  EXPECT_EQ(view.bars[IDC_LAST_BAR], 99);
  EXPECT_EQ(view.frames.back(), 16);
  // Limits climbing to one frame per call; a fall of any size would pass here.
  for (std::size_t i = 1; i < view.frames.size(); ++i) EXPECT_LE(view.frames[i] - view.frames[i - 1], 1);

  // Nothing read: the ratio falls slowly and the frame steps down.
  const int before = view.bars[IDC_LAST_BAR];
  // Time passes but no byte is read, so the bar falls, by less than half in one call.
  peer.handlers.uptime += 1000;
  timers->FillProgress();
  EXPECT_LT(view.bars[IDC_LAST_BAR], before);
  EXPECT_GT(view.bars[IDC_LAST_BAR], before / 2);

  peer.handlers.cachingOn = false;
  timers->FillProgress();
  EXPECT_EQ(view.frames.back(), TRAY_FRAME_CACHING_OFF);
}

TEST_F(StatusTimersTest, ARestartedDriverOrAGoneOneLeavesSaneBars) {
  auto timers = MakeTimers();
  DioStat& stat = peer.handlers.statImage;
  stat.CacheBytes = 1 << 30;
  stat.OrigBytes = 1 << 20;
  peer.handlers.uptime = 1'000'000;
  stat.BusyTime = 500'000;
  timers->FillProgress();

  // The driver restarted and has counted since exactly so much that the previous figures would divide by zero.
  stat.CacheBytes = (1 << 30) + (1 << 20) - 1;
  stat.OrigBytes = 0;
  peer.handlers.uptime = 1'000'000 - 1;
  stat.BusyTime = 0;
  timers->FillProgress();
  for (const auto& [id, percent] : view.bars) {
    EXPECT_GE(percent, 0) << id;
    EXPECT_LE(percent, 100) << id;
  }
  EXPECT_GE(view.frames.back(), 0);
  // Untracked bytes above all others never divide by zero either.
  stat.UntrackedBytes = stat.CacheBytes + stat.OrigBytes + 1;
  timers->FillProgress();
  EXPECT_EQ(view.bars[IDC_OVERALL_BAR], 0);

  // With no driver the recent ratio, the load and the tray frame drop to 0 at once instead of
  // sinking step by step.
  peer.Stop();
  EXPECT_EQ(timers->FillProgress(), STATISTICS_SLOW_MS);
  EXPECT_EQ(view.frames.back(), 0);
  EXPECT_EQ(view.bars[IDC_LAST_BAR], 0);
  EXPECT_EQ(view.bars[IDC_LOAD_BAR], 0);
}

}  // namespace
