// The message ring and the batch processor: order, a full ring, many producers against one worker, and a stop
// that joins the worker after it handed over everything queued.
#include "driver/batch_processor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/driver_pool.h"
#include "driver/trace_channel.h"
#include "platform/nt/debug_output.h"
#include "platform/nt/irql.h"
#include "platform/nt/pool.h"

namespace {

using ::testing::HasSubstr;
constexpr auto kPatience = std::chrono::seconds(60);  // only a broken processor ever waits this long

// Messages here are plain numbers cast to pointers and are not dereferenced. Zero is no usable
// message: Put refuses null, and Take returns null for an empty ring.
PVOID Msg(ULONG_PTR n) { return reinterpret_cast<PVOID>(n); }

TEST(MessageRing, HoldsExactlyItsSlotsInOrderAndRefusesWithoutChangingAnything) {
  // Taken outside the inner block, so that the ring is destroyed before the comparison at the end.
  zvnt::PoolSnapshot leaks;
  {
    CMessageRing ring;
    EXPECT_FALSE(ring.Create(0));
    EXPECT_FALSE(ring.Create(6));
    ASSERT_TRUE(ring.Create(4));
    EXPECT_EQ(ring.Take(), nullptr);
    EXPECT_FALSE(ring.Put(nullptr));
    // In lap 1 the ring takes 11 to 14, refuses 99, gives up 11, takes 15 and refuses again, then
    // yields 12 to 15. Five messages pass through four slots in each lap, so a lap does not end on
    // a whole turn of the ring.
    for (ULONG_PTR lap = 0; lap < 3; ++lap) {  // the turns carry over laps
      for (ULONG_PTR i = 1; i <= 4; ++i) EXPECT_TRUE(ring.Put(Msg(lap * 10 + i)));
      EXPECT_FALSE(ring.Put(Msg(99)));
      EXPECT_EQ(ring.Take(), Msg(lap * 10 + 1));
      EXPECT_TRUE(ring.Put(Msg(lap * 10 + 5)));
      EXPECT_FALSE(ring.Put(Msg(99)));
      for (ULONG_PTR i = 2; i <= 5; ++i) EXPECT_EQ(ring.Take(), Msg(lap * 10 + i));
      EXPECT_EQ(ring.Take(), nullptr);
    }
  }
  EXPECT_EQ(leaks.Describe(), "");
}

// Records what the worker is handed; can hold the worker inside the routine until released.
struct Recorder {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<ULONG_PTR> handled;
  bool holding = false;
  bool held = false;   // the worker is inside the routine, held
  bool inside = false;
  // Cleared when a message arrives above PASSIVE_LEVEL, and never set again. It is written outside
  // the lock, so read it after Stop.
  bool passive = true;

  // Publishes `held` and then waits while `holding` is set; the wait gives up the lock, which lets
  // WaitHeld and Release in. With `holding` clear it passes straight through. After kPatience it
  // goes on regardless, so a test that never releases the worker still ends.
  static void Routine(PVOID self, PVOID message) {
    auto* r = static_cast<Recorder*>(self);
    if (KeGetCurrentIrql() != PASSIVE_LEVEL) r->passive = false;
    std::unique_lock<std::mutex> lk(r->lock);
    r->inside = true;
    r->held = r->holding;
    r->changed.notify_all();
    r->changed.wait_for(lk, kPatience, [r] { return !r->holding; });
    r->held = false;
    r->handled.push_back(reinterpret_cast<ULONG_PTR>(message));
    r->inside = false;
    r->changed.notify_all();
  }
  bool WaitHeld() {
    std::unique_lock<std::mutex> lk(lock);
    return changed.wait_for(lk, kPatience, [this] { return held; });
  }
  void Release() {
    std::lock_guard<std::mutex> g(lock);
    holding = false;
    changed.notify_all();
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(lock);
    return handled.size();
  }
};

class BatchProcessor : public ::testing::Test {
 protected:
  void SetUp() override {
    // Called before the snapshot and its result ignored: anything the first call allocates for
    // this thread then belongs to the baseline and is not reported as a leak.
    PsGetCurrentThread();
    leaks = zvnt::PoolSnapshot();
    etrace.Create("zvdrv", TRACE_TO_DEBUGGER, 0, 5, 0, nullptr);
  }
  void TearDown() override {
    // The trace channel was created after the snapshot, so it has to go before the pools are
    // compared.
    etrace.Destroy();
    EXPECT_EQ(leaks.Describe(), "");
  }
  zvnt::PoolSnapshot leaks;
  zvnt::CaptureDebuggerSink debugger;
  Recorder recorder;
};

TEST_F(BatchProcessor, AFullRingRefusesTheNextMessageUntilTheWorkerTakesOne) {
  CBatchProcessor processor;
  ASSERT_TRUE(processor.Initialize(8, &Recorder::Routine, &recorder));
  // Set without the lock, which holds only because nothing is queued yet and the worker cannot be
  // in the routine.
  recorder.holding = true;
  ASSERT_TRUE(processor.Queue(Msg(1)));
  ASSERT_TRUE(recorder.WaitHeld());  // message 1 left the ring: 8 places are free
  for (ULONG_PTR i = 2; i <= 9; ++i) EXPECT_TRUE(processor.Queue(Msg(i)));
  EXPECT_FALSE(processor.Queue(Msg(10)));  // the caller keeps message 10
  EXPECT_THAT(debugger.All(), HasSubstr("zvdrv: CBatchWorkItem:Queue: Index array overflow\n"));
  // Release must come before Stop: Stop waits for the worker, which is still held with message 1.
  recorder.Release();
  processor.Stop();
  EXPECT_EQ(recorder.handled, (std::vector<ULONG_PTR>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_TRUE(recorder.passive);
  EXPECT_FALSE(processor.Queue(Msg(11)));  // stopped
}

// A message carries its producer in the high 32 bits and its sequence number in the low ones:
// producer 3 with i = 5 sends 0x300000005, and the sink appends 5 to seen[2]. The sink needs no
// lock, since the single worker writes the vectors and the test reads them after Stop.
TEST_F(BatchProcessor, ManyProducersOneWorkerNothingLostOrDuplicatedAndEachProducersOrderKept) {
  constexpr ULONG_PTR kProducers = 8;
  constexpr ULONG_PTR kEach = 20000;
  std::vector<std::vector<ULONG_PTR>> seen(kProducers);
  struct Sink {
    std::vector<std::vector<ULONG_PTR>>* seen;
    static void Routine(PVOID self, PVOID message) {
      const auto m = reinterpret_cast<ULONG_PTR>(message);
      (*static_cast<Sink*>(self)->seen)[(m >> 32) - 1].push_back(m & 0xFFFFFFFF);
    }
  } sink{&seen};
  CBatchProcessor processor;
  ASSERT_TRUE(processor.Initialize(64, &Sink::Routine, &sink));  // small, so that it runs full often

  std::atomic<ULONGLONG> refusals{0};
  std::atomic<bool> gaveUp{false};
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::vector<std::thread> producers;
  // Producers count from 1 so that the first message, with i = 0, is not null.
  for (ULONG_PTR p = 1; p <= kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (ULONG_PTR i = 0; i < kEach; ++i) {
        // The same message is retried until it is accepted, so refusals cannot change a producer's
        // order.
        while (!processor.Queue(Msg((p << 32) | i))) {
          ++refusals;
          if (std::chrono::steady_clock::now() > deadline) {
            gaveUp = true;
            return;
          }
          std::this_thread::yield();
        }
      }
    });
  }
  for (auto& t : producers) t.join();
  processor.Stop();
  // Asserted only after the joins and Stop: an early return with running threads would destroy
  // joinable std::thread objects and end the process.
  ASSERT_FALSE(gaveUp) << "the queue stalled";
  for (ULONG_PTR p = 0; p < kProducers; ++p) {
    ASSERT_EQ(seen[p].size(), kEach) << "producer " << p;
    // Exactly kEach entries with entry i equal to i rule out loss, duplicates and reordering at
    // once.
    for (ULONG_PTR i = 0; i < kEach; ++i) ASSERT_EQ(seen[p][i], i) << "producer " << p;
  }
  std::cout << "[ info ] " << refusals.load() << " refusals of a full ring\n";
}

TEST_F(BatchProcessor, StopHandsOverWhatWasQueuedAndWaitsForTheWorker) {
  auto* processor = new CBatchProcessor;
  ASSERT_TRUE(processor->Initialize(16, &Recorder::Routine, &recorder));
  recorder.holding = true;
  for (ULONG_PTR i = 1; i <= 10; ++i) ASSERT_TRUE(processor->Queue(Msg(i)));
  ASSERT_TRUE(recorder.WaitHeld());

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    processor->Stop();
    stopped = true;
  });
  // The worker is held inside the routine: Stop must still be waiting for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stopped.load());
  // At most 10 messages are queued for 16 slots, so this refusal comes from the stop and not from
  // a full ring.
  EXPECT_FALSE(processor->Queue(Msg(11)));  // no longer accepted while stopping
  recorder.Release();
  stopper.join();
  EXPECT_TRUE(stopped.load());
  EXPECT_FALSE(recorder.inside);
  EXPECT_EQ(recorder.Count(), 10u);  // nothing queued before the stop was left behind
  delete processor;                  // the worker is gone: nothing may touch the processor now
}

struct Owner : CBatchProcessor {
  std::vector<ULONG_PTR> handled;
  // Stop has to run here, while `handled` and this class's ProcessMessage still exist; by the time
  // the base destructor runs, both are gone.
  ~Owner() override { Stop(); }
  void ProcessMessage(PVOID message) override { handled.push_back(reinterpret_cast<ULONG_PTR>(message)); }
};

TEST_F(BatchProcessor, TheOwnersOperationHandlesMessagesUnlessARoutineIsGiven) {
  {
    Owner owner;
    ASSERT_TRUE(owner.Initialize(4));
    ASSERT_TRUE(owner.Queue(Msg(7)));
    // The destructor calls Stop once more, so this also covers stopping twice.
    owner.Stop();
    EXPECT_EQ(owner.handled, (std::vector<ULONG_PTR>{7}));
  }
  Owner owner;
  ASSERT_TRUE(owner.Initialize(4, &Recorder::Routine, &recorder));
  ASSERT_TRUE(owner.Queue(Msg(8)));
  owner.Stop();
  EXPECT_TRUE(owner.handled.empty());
  EXPECT_EQ(recorder.handled, (std::vector<ULONG_PTR>{8}));
}

// Each case makes the nth pool allocation with the given tag fail and expects exactly one trace
// line. The processor is destroyed at the end of each pass, and TearDown's pool comparison then
// shows whether a half-finished Initialize left memory behind.
TEST_F(BatchProcessor, InitializationFailuresAreTracedAndLeaveNothingBehind) {
  struct Case {
    ULONG nth;
    ULONG tag;
    const char* trace;
  } cases[] = {
      {1, ZV_POOL_TAG, "CBatchProcessor:Initialize: Cannot initialize m_Context\n"},  // the shared block
      {2, ZV_POOL_TAG, "CBatchProcessor:Initialize: Cannot initialize m_Context\n"},  // the ring
      {3, ZV_POOL_TAG, "CBatchProcessor:Initialize: Cannot create event\n"},
      {1, zvnt::PoolTag("Thre"), "CBatchProcessor:Initialize: Cannot create thread\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    debugger.Clear();
    CBatchProcessor processor;
    zvnt::FailNthPoolAllocation(c.nth, c.tag);
    EXPECT_FALSE(processor.Initialize(8, &Recorder::Routine, &recorder));
    // Disarmed at once, so that a failure that was not used up cannot hit a later allocation.
    zvnt::ClearPoolFailure();
    EXPECT_EQ(debugger.All(), std::string("zvdrv: ") + c.trace);
    EXPECT_FALSE(processor.Queue(Msg(1)));
  }
  CBatchProcessor processor;
  EXPECT_FALSE(processor.Initialize(12, &Recorder::Routine, &recorder));  // not a power of two
}

}  // namespace
