// Timers and DPCs driven by the fake clock, and system work items.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/nt/clock.h"
#include "platform/nt/device_object.h"
#include "platform/nt/irql.h"
#include "platform/nt/object_manager.h"
#include "platform/nt/pool.h"
#include "platform/nt/sync_event.h"
#include "platform/nt/time_base.h"
#include "platform/nt/timer_dpc.h"
#include "platform/nt/work_item.h"

namespace {

// The tests read this straight after AdvanceMs, so they rely on the advance returning only once
// the DPCs it caused have run.
struct DpcLog {
  std::vector<LONGLONG> times;  // interrupt time of each run
  // Starts at a value that no test expects, so a DPC that never ran cannot pass for one that ran
  // at DISPATCH_LEVEL.
  KIRQL level = 99;
  PIO_WORKITEM workItem = nullptr;
};

void RecordDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* log = static_cast<DpcLog*>(context);
  log->times.push_back(static_cast<LONGLONG>(KeQueryInterruptTime()));
  log->level = KeGetCurrentIrql();
}

// A negative due time counts from now. With 10,000 units to a millisecond, 50 ms becomes -500,000.
LARGE_INTEGER RelativeMs(LONGLONG ms) {
  LARGE_INTEGER t;
  t.QuadPart = -ms * zvnt::kUnitsPerMs;
  return t;
}

// The clock starts at 10,000,000 units, which is 1 s. It is declared before the scope that
// installs it, so the scope ends while the clock still exists.
class FakeTime : public ::testing::Test {
 protected:
  zvnt::FakeClock clock{10'000'000};
  zvnt::ScopedClock use{clock};
};

TEST_F(FakeTime, OneShotTimerRunsItsDpcAtDispatchLevelWhenDue) {
  KTIMER timer;
  KDPC dpc;
  DpcLog log;
  KeInitializeTimer(&timer);
  KeInitializeDpc(&dpc, &RecordDpc, &log);
  EXPECT_FALSE(KeSetTimer(&timer, RelativeMs(50), &dpc));
  // One millisecond short of the due time, which shows that the timer does not fire early.
  clock.AdvanceMs(49);
  EXPECT_TRUE(log.times.empty());
  EXPECT_FALSE(KeReadStateTimer(&timer));
  clock.AdvanceMs(1);
  ASSERT_EQ(log.times.size(), 1u);
  EXPECT_EQ(log.times[0], 10'000'000 + 50 * zvnt::kUnitsPerMs);
  EXPECT_EQ(log.level, DISPATCH_LEVEL);
  EXPECT_TRUE(KeReadStateTimer(&timer));
  // A timer without a period leaves the timer list when it expires, so a further second brings no
  // second run.
  clock.AdvanceMs(1000);
  EXPECT_EQ(log.times.size(), 1u);
}

TEST_F(FakeTime, PeriodicTimerFiresOncePerPeriodAcrossALongAdvanceUntilCancelled) {
  KTIMER timer;
  KDPC dpc;
  DpcLog log;
  KeInitializeTimerEx(&timer, SynchronizationTimer);
  KeInitializeDpc(&dpc, &RecordDpc, &log);
  KeSetTimerEx(&timer, RelativeMs(1000), 1000, &dpc);
  clock.AdvanceMs(10'000);
  ASSERT_EQ(log.times.size(), 10u);
  // Each run must see its own due time, 20,000,000, then 30,000,000 and so on, not 110,000,000
  // where the advance ends. This holds only if the clock stops at every due time on its way.
  for (size_t i = 0; i < log.times.size(); ++i) {
    EXPECT_EQ(log.times[i], 10'000'000 + LONGLONG(i + 1) * 1000 * zvnt::kUnitsPerMs);
  }
  // A periodic timer goes back into the list at each expiry, so it is still set after ten runs.
  // The first cancel takes it out and the second finds nothing.
  EXPECT_TRUE(KeCancelTimer(&timer));
  EXPECT_FALSE(KeCancelTimer(&timer));
  clock.AdvanceMs(5000);
  EXPECT_EQ(log.times.size(), 10u);
}

TEST_F(FakeTime, ThreadWaitingOnATimerIsReleasedWhenItFalls) {
  KTIMER timer;
  KeInitializeTimer(&timer);
  KeSetTimer(&timer, RelativeMs(20), nullptr);
  std::atomic<NTSTATUS> result{-1};
  std::thread waiter([&] { result = KeWaitForSingleObject(&timer, Executive, KernelMode, FALSE, nullptr); });
  // The advance may come before or after the thread begins to wait. Either order works, because a
  // notification timer stays signalled after it expires.
  clock.AdvanceMs(20);
  waiter.join();
  EXPECT_EQ(result.load(), STATUS_SUCCESS);
}

TEST_F(FakeTime, TickCountAndSystemTimeFollowTheClock) {
  LARGE_INTEGER ticks, system1, system2;
  KeQueryTickCount(&ticks);
  // 10,000,000 / 156,250 gives 64 ticks here, and the later check at 20,000,000 gives 128.
  EXPECT_EQ(ticks.QuadPart, 10'000'000 / KeQueryTimeIncrement());
  KeQuerySystemTime(&system1);
  clock.AdvanceMs(1000);
  KeQuerySystemTime(&system2);
  EXPECT_EQ(system2.QuadPart - system1.QuadPart, 1000 * zvnt::kUnitsPerMs);
  KeQueryTickCount(&ticks);
  EXPECT_EQ(ticks.QuadPart, 20'000'000 / KeQueryTimeIncrement());
}

struct WorkRun {
  PDEVICE_OBJECT device = nullptr;
  KIRQL level = 99;
  LONG_PTR references = 0;
  KEVENT done;
};

// Records what it sees while the queued item still holds the device, and sets the event last so
// that the other fields are filled in by then.
void WorkRoutine(PDEVICE_OBJECT device, PVOID context) {
  auto* run = static_cast<WorkRun*>(context);
  run->device = device;
  run->level = KeGetCurrentIrql();
  run->references = zvnt::ObGetReferenceCount(device);
  KeSetEvent(&run->done, IO_NO_INCREMENT, FALSE);
}

struct QueueFromDpc {
  PIO_WORKITEM item;
  WorkRun* run;
};

// Runs at DISPATCH_LEVEL on the DPC thread and only passes the work on, so the test can tell the
// DPC's level from the work routine's.
void QueueWorkDpc(PKDPC, PVOID context, PVOID, PVOID) {
  auto* q = static_cast<QueueFromDpc*>(context);
  IoQueueWorkItem(q->item, &WorkRoutine, DelayedWorkQueue, q->run);
}

TEST_F(FakeTime, WorkItemQueuedFromATimerDpcRunsAtPassiveLevelWithItsDeviceHeld) {
  // Taken before the driver and device are created, so the check at the end covers everything the
  // test allocates.
  zvnt::PoolSnapshot leaks;
  PDRIVER_OBJECT driver = zvnt::CreateDriverObject(u"\\Driver\\Work");
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
  WorkRun run;
  KeInitializeEvent(&run.done, NotificationEvent, FALSE);
  QueueFromDpc q{IoAllocateWorkItem(device), &run};
  ASSERT_NE(q.item, nullptr);
  KTIMER timer;
  KDPC dpc;
  KeInitializeTimer(&timer);
  KeInitializeDpc(&dpc, &QueueWorkDpc, &q);
  KeSetTimer(&timer, RelativeMs(100), &dpc);
  clock.AdvanceMs(100);
  // The advance only gets the DPC to queue the item. The routine itself runs on a system worker,
  // so the results are not read until the workers are idle.
  ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
  EXPECT_EQ(KeReadStateEvent(&run.done), 1);
  EXPECT_EQ(run.device, device);
  EXPECT_EQ(run.level, PASSIVE_LEVEL);
  EXPECT_EQ(run.references, 2);  // the creator's and the queued item's
  // The queued item's reference is gone once its routine has finished, which leaves the creator's.
  EXPECT_EQ(zvnt::ObGetReferenceCount(device), 1);
  IoFreeWorkItem(q.item);
  IoDeleteDevice(device);
  ObDereferenceObject(driver);
  EXPECT_EQ(leaks.Describe(), "");
}

TEST(WorkItem, AllocationFailsWhenPoolDoes) {
  PDRIVER_OBJECT driver = zvnt::CreateDriverObject(u"\\Driver\\Work");
  PDEVICE_OBJECT device = nullptr;
  ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
  // Set up after the device exists and for one tag, so the null result comes from the work item's
  // allocation and not from creating the driver or device.
  zvnt::FailNthPoolAllocation(1, zvnt::PoolTag("IoWk"));
  EXPECT_EQ(IoAllocateWorkItem(device), nullptr);
  IoDeleteDevice(device);
  ObDereferenceObject(driver);
}

}  // namespace
