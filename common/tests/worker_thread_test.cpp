#include "common/worker_thread.h"

#include "common/handle_holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

using zv::CWorkerThread;

namespace {

constexpr DWORD kBound = 10000;

// An owner whose routine holds its lock while it runs and, once told to stop, finishes a write that takes a
// while: a thread ended from outside would leave the lock held and the write cut short.
class Owner {
 public:
  explicit Owner(bool runUntilStopped = true) : m_runUntilStopped(runUntilStopped) {
    m_started.Set(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  }

  int Run(int argument) {
    std::lock_guard lock(m_lock);
    m_argument = argument;
    ++m_runs;
    SetEvent(m_started.Get());
    if (m_runUntilStopped && WaitForSingleObject(m_worker.GetStopEvent(), kBound) != WAIT_OBJECT_0) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the write in progress
    ++*m_finishedWrites;
    return 0;
  }

  bool WaitStarted() { return WaitForSingleObject(m_started.Get(), kBound) == WAIT_OBJECT_0; }
  bool LockIsFree() {
    if (!m_lock.try_lock()) return false;
    m_lock.unlock();
    return true;
  }

  bool m_runUntilStopped;
  zv::HandleHolder m_started;
  std::mutex m_lock;
  std::atomic<int> m_runs{0};
  std::shared_ptr<std::atomic<int>> m_finishedWrites = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> m_argument{0};
  CWorkerThread m_worker{this, &Owner::Run, 7};
};

}  // namespace

TEST(CWorkerThread, StopLetsTheRoutineFinishAndJoinsIt) {
  Owner owner;
  EXPECT_FALSE(owner.m_worker.IsRunning());
  owner.m_worker.Stop();  // no thread: nothing happens
  owner.m_worker.Start();
  ASSERT_TRUE(owner.WaitStarted());
  EXPECT_TRUE(owner.m_worker.IsRunning());
  EXPECT_EQ(owner.m_argument, 7);
  owner.m_worker.Stop();
  EXPECT_FALSE(owner.m_worker.IsRunning());
  EXPECT_EQ(*owner.m_finishedWrites, 1);
  EXPECT_TRUE(owner.LockIsFree());
}

TEST(CWorkerThread, StartOnARunningThreadStopsTheOldOneFirstAndClearsTheStopEvent) {
  Owner owner;
  owner.m_worker.Start();
  ASSERT_TRUE(owner.WaitStarted());
  owner.m_worker.Start();
  EXPECT_EQ(*owner.m_finishedWrites, 1);  // the old thread ended on its own terms before the new one began
  ASSERT_TRUE(owner.WaitStarted());
  EXPECT_EQ(WaitForSingleObject(owner.m_worker.GetStopEvent(), 0), WAIT_TIMEOUT);
  EXPECT_TRUE(owner.m_worker.IsRunning());
  EXPECT_EQ(owner.m_runs, 2);
  owner.m_worker.Stop();
  EXPECT_EQ(*owner.m_finishedWrites, 2);
}

TEST(CWorkerThread, ARoutineThatReturnsByItselfIsNoLongerRunning) {
  Owner owner(false);
  owner.m_worker.Start();
  ASSERT_TRUE(owner.WaitStarted());
  for (int i = 0; i < 1000 && owner.m_worker.IsRunning(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(owner.m_worker.IsRunning());
  EXPECT_EQ(*owner.m_finishedWrites, 1);
  owner.m_worker.Start();  // and it can be started again
  ASSERT_TRUE(owner.WaitStarted());
  owner.m_worker.Stop();
  EXPECT_EQ(owner.m_runs, 2);
}

TEST(CWorkerThread, DestructionStopsTheThread) {
  auto owner = std::make_unique<Owner>();
  const auto writes = owner->m_finishedWrites;
  owner->m_worker.Start();
  ASSERT_TRUE(owner->WaitStarted());
  owner.reset();
  EXPECT_EQ(*writes, 1);
}

namespace {

// A routine that, once told to stop, ends only when the test lets it.
class SlowToEnd {
 public:
  SlowToEnd() {
    m_started.Set(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    m_release.Set(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }
  int Run(int) {
    SetEvent(m_started.Get());
    WaitForSingleObject(m_worker.GetStopEvent(), kBound);
    WaitForSingleObject(m_release.Get(), kBound);
    ++m_ended;
    return 0;
  }

  zv::HandleHolder m_started;
  zv::HandleHolder m_release;
  std::atomic<int> m_ended{0};
  CWorkerThread m_worker{this, &SlowToEnd::Run, 0};
};

}  // namespace

TEST(CWorkerThread, ABoundedStopGivesUpWaitingAndLeavesTheRoutineToEndByItself) {
  SlowToEnd owner;
  EXPECT_TRUE(owner.m_worker.Stop(0));  // no thread
  owner.m_worker.Start();
  ASSERT_EQ(WaitForSingleObject(owner.m_started.Get(), kBound), WAIT_OBJECT_0);
  EXPECT_FALSE(owner.m_worker.Stop(0));
  EXPECT_TRUE(owner.m_worker.IsRunning());
  EXPECT_EQ(WaitForSingleObject(owner.m_worker.GetStopEvent(), 0), WAIT_OBJECT_0);  // told to stop
  SetEvent(owner.m_release.Get());
  EXPECT_TRUE(owner.m_worker.Stop(kBound));
  EXPECT_FALSE(owner.m_worker.IsRunning());
  EXPECT_EQ(owner.m_ended, 1);
}
