/*
 * Starts the driver through its entry point under different settings, hidden system routines,
 * failing allocations and the passing of time, and checks the status, the event written, the
 * control device and the registry afterwards. Settings go into the test's registry before Load,
 * since they are read at start. A test that loads more than once calls Unload in between; the last
 * load is undone by the fixture, which then compares the pool with its snapshot. Captured events
 * and debugger text add up over the loads of one test.
 */
#include <optional>
#include <set>

#include "driver/ctrl_device.h"
#include "driver/data_cache.h"
#include "driver/driver_events.h"
#include "driver/tests/driver_entry_fixture.h"
#include "driver/trace_channel.h"
#include "platform/nt/shutdown_notification.h"
#include "platform/nt/system_routines.h"

namespace zv::test {
namespace {

class DriverStart : public DriverEntryFixture {};

TEST_F(DriverStart, RunsWithItsControlDeviceAndWritesTheLoadedEvent) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  EXPECT_EQ(events.Codes(), std::vector<NTSTATUS>{ZV_EVENT_LOADED});
  PDEVICE_OBJECT control = ControlDeviceByLink();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control, CECtrlDevice::Instance()->Device());
  EXPECT_EQ(control->DriverObject, driverObject);
  // The lookup by link returned a reference, and it has to be dropped or the device object would
  // outlive the driver and show as a leak.
  ObDereferenceObject(control);
  EXPECT_NE(driverObject->FastIoDispatch, nullptr);
  EXPECT_EQ(Count("CEDriver:DriverEntry: FastIO Enabled"), 1);
  EXPECT_EQ(Count("CECtrlDevice:Initialize: Complete"), 1);
}

TEST_F(DriverStart, SettingsAreReadAtStartUp) {
  // An empty optional means that the value is not written at all, which differs from writing 0:
  // without EnableCache caching is on, with 0 it is off.
  struct Case {
    const char* name;
    std::optional<ULONG> traceLevel;
    bool traceLevelAsText;
    std::optional<ULONG> enableCache;
    ULONG expectedLevel;
    bool expectedCaching;
  };
  const Case cases[] = {
      {"defaults", std::nullopt, false, std::nullopt, 2, true},
      {"level 9 gives 2", 9, false, 1, 2, true},
      {"level 0 lets everything out", 0, false, 0, 0, false},
      {"level 4 stands", 4, false, 7, 4, true},
      {"level as text is ignored", std::nullopt, true, std::nullopt, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case keeps out the TraceLevel 0 set by the fixture and the EnableCache
    // 0 written by the start before, which would switch caching off in the cases that rely on the
    // default.
    zvnt::MemoryRegistryStore caseStore;
    zvnt::ScopedRegistryStore useCaseStore(caseStore);
    CreateServiceKey(caseStore);
    SetDriverServiceKey(kServiceKey);
    if (c.traceLevel) SetParameter(u"TraceLevel", *c.traceLevel);
    // Had the text "0" been taken as a number, the level would be 0 and not the default 2.
    if (c.traceLevelAsText) SetStringParameter(u"TraceLevel", u"0");
    if (c.enableCache) SetParameter(u"EnableCache", *c.enableCache);
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    EXPECT_EQ(etrace.Level(), c.expectedLevel);
    EXPECT_EQ(CECtrlDevice::Instance()->Manager().IsCachingOn(), c.expectedCaching);
    // The crash guard: 0 from every start until ten minutes have passed.
    EXPECT_EQ(Parameter(u"EnableCache"), 0u);
    // Must run inside the loop, while this case's registry is still in place and before the next
    // Load.
    Unload();
  }
}

TEST_F(DriverStart, FastIoSettingOnlyDecidesTheCachedReads) {
  SetParameter(u"EnableFastIO", 0);
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  EXPECT_EQ(Count("CEDriver:DriverEntry: FastIO Disabled"), 1);
  ASSERT_NE(driverObject->FastIoDispatch, nullptr);  // the table is there either way
}

TEST_F(DriverStart, SafeModeLoadsWithoutDoingAnything) {
  SetParameter(u"SafeMode", 1);
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  EXPECT_TRUE(events.Codes().empty());
  EXPECT_EQ(ControlDeviceByLink(), nullptr);
  EXPECT_EQ(driverObject->FastIoDispatch, nullptr);
  EXPECT_EQ(driverObject->DeviceObject, nullptr);
  // 0xDEADBEEF is what Parameter returns when the value does not exist, so this tells an absent
  // value from a written 0.
  EXPECT_EQ(Parameter(u"EnableCache"), 0xDEADBEEFu);  // not even the crash guard is written
}

TEST_F(DriverStart, AMissingRequiredRoutineLeavesTheDriverUnloaded) {
  for (const char16_t* routine : {u"IoCreateFileSpecifyDeviceObjectHint", u"IoGetDiskDeviceObject",
                                  u"IoGetDeviceAttachmentBaseRef", u"IoAttachDeviceToDeviceStackSafe",
                                  u"IoEnumerateDeviceObjectList"}) {
    zvnt::ScopedHiddenSystemRoutine hidden(routine);
    ASSERT_EQ(Load(), STATUS_PROCEDURE_NOT_FOUND);
    // The events of all turns pile up, so the last one is the one this start wrote.
    EXPECT_EQ(events.Codes().back(), ZV_EVENT_NO_SYSTEM_FUNCTIONS);
    EXPECT_EQ(ControlDeviceByLink(), nullptr);
    EXPECT_EQ(driverObject->FastIoDispatch, nullptr);
    // The fixture counts a failed start as loaded too, so the release routine runs after each
    // refusal and must cope with a driver that never got going.
    Unload();
  }
  EXPECT_EQ(Count("CEDriver:DriverEntry: Cannot load requested system functions"), 5);
}

TEST_F(DriverStart, AnOptionalRoutineMayBeMissing) {
  zvnt::ScopedHiddenSystemRoutine hidden(u"x86BiosReadMemory");
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  EXPECT_EQ(events.Codes(), std::vector<NTSTATUS>{ZV_EVENT_LOADED});
}

// Every allocation of the start fails in turn: each start ends in one of its three outcomes with the one event
// that tells which (none only when the event's own entry could not be had), and nothing is left once the host
// lets the driver go.
TEST_F(DriverStart, EveryFailedAllocationEndsInOneOutcomeWithOneEvent) {
  std::set<NTSTATUS> seen;
  // Turn n fails the nth allocation of a start. The limit of 2000 only stops a runaway loop; the
  // normal end is the break at the bottom.
  for (ULONG n = 1; n < 2000; ++n) {
    SCOPED_TRACE(n);
    const zvnt::PoolSnapshot pool;
    const size_t before = events.Codes().size();
    zvnt::FailNthPoolAllocation(n);
    const NTSTATUS status = Load();
    // Read before the failure is cleared, and cleared before the checks, so that no allocation
    // made by the test or by Unload is failed.
    const bool failed = zvnt::PoolFailuresInjected() > 0;
    zvnt::ClearPoolFailure();
    const std::vector<NTSTATUS> codes = events.Codes();
    ASSERT_LE(codes.size(), before + 1);
    // A start without a new event is treated like a loaded one, so it still has to return success.
    const NTSTATUS event = codes.size() > before ? codes.back() : ZV_EVENT_LOADED;
    seen.insert(event);
    if (event == ZV_EVENT_NO_MEMORY) {
      EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
      EXPECT_EQ(driverObject->FastIoDispatch, nullptr);
    } else {
      // Running inactive for lack of memory also counts as a successful start; only the no-memory
      // event goes with an error status.
      EXPECT_EQ(status, STATUS_SUCCESS);
      EXPECT_TRUE(event == ZV_EVENT_LOADED || event == ZV_EVENT_INACTIVE_NO_MEMORY) << std::hex << event;
    }
    PDEVICE_OBJECT control = ControlDeviceByLink();
    EXPECT_EQ(control != nullptr, CECtrlDevice::Instance() != nullptr);
    if (control != nullptr) ObDereferenceObject(control);
    Unload();
    ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
    EXPECT_EQ(pool.Describe(), "");
    // If a start made 40 allocations, turn 41 would inject nothing and end the loop after its
    // checks.
    if (!failed) break;  // every allocation of a start was tried
  }
  // Shows that the loop really reached the outcomes and did not, for example, stop after a first
  // turn without a failure.
  EXPECT_TRUE(seen.count(ZV_EVENT_NO_MEMORY));
  EXPECT_TRUE(seen.count(ZV_EVENT_INACTIVE_NO_MEMORY));
  EXPECT_TRUE(seen.count(ZV_EVENT_LOADED));
}

TEST_F(DriverStart, EnableCacheComesBackAfterTenMinutes) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  // One tick a second makes 600 ticks, numbered from 0, so the tick that restores the value is
  // still one second away.
  clock.AdvanceMs(600'000);  // ticks 0 to 599
  // Lets work handed to the system workers finish before the registry is read.
  ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
  EXPECT_EQ(Parameter(u"EnableCache"), 0u);
  clock.AdvanceMs(1'000);  // tick 600
  ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
  EXPECT_EQ(Parameter(u"EnableCache"), 1u);
}

TEST_F(DriverStart, ShutdownWritesEnableCacheAndStopsCaching) {
  ASSERT_EQ(Load(), STATUS_SUCCESS);
  zvnt::SendShutdownRequests();
  EXPECT_EQ(Parameter(u"EnableCache"), 1u);
  EXPECT_FALSE(CECtrlDevice::Instance()->Manager().IsCachingOn());
  EXPECT_TRUE(CECtrlDevice::ShuttingDown());
  EXPECT_EQ(Count("CECtrlDevice:Shutdown: Complete"), 1);
  // The timer is stopped: ten minutes later nothing ticks any more.
  SetParameter(u"EnableCache", 5);
  clock.AdvanceMs(700'000);
  ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
  EXPECT_EQ(Parameter(u"EnableCache"), 5u);
}

}  // namespace
}  // namespace zv::test
