/*
 * Checks events, mutexes and waits on one or several objects inside a single process. A wait with
 * timeout 0 only polls, but a successful one still changes what it waited for: it resets an
 * automatic event or takes a mutex. The order of the lines in a test therefore matters, as each
 * wait finds what the previous one left. Other threads serve as second owners, and a mutex they
 * still hold when they end becomes abandoned.
 */
#include "platform/win32/mapping_api.h"
#include "platform/win32/process_api.h"
#include "platform/win32/sync_api.h"
#include "platform/win32/tests/handle_guard.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using zvtest::Handle;

namespace {

class SyncObjects : public ::testing::Test {
 protected:
  zvtest::PrivateRoot m_root;
};

Handle Event(bool manual, bool set = false) { return Handle(CreateEventW(nullptr, manual, set, nullptr)); }

// Runs the wait on another thread: the mutex belongs to whoever waits, so this is how a test plays a
// second owner.
DWORD WaitElsewhere(HANDLE handle, DWORD milliseconds) {
  // Blocks until the other thread has its result. If the handle is a mutex and the wait succeeds,
  // the thread ends as its owner, so the next wait finds the mutex abandoned.
  return std::async(std::launch::async, [=] { return WaitForSingleObject(handle, milliseconds); }).get();
}

}  // namespace

TEST_F(SyncObjects, ManualEventsStaySetAutoEventsLetOneWaiterThrough) {
  for (bool manual : {true, false}) {
    SCOPED_TRACE(manual ? "manual" : "auto");
    Handle e = Event(manual);
    ASSERT_TRUE(e);
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(e.get()));
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_OBJECT_0);
    // The second wait tells the two kinds apart: the first one has already used up the automatic
    // event.
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(e.get()));
    EXPECT_TRUE(ResetEvent(e.get()));
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_TIMEOUT);
  }
  Handle initiallySet = Event(false, true);
  EXPECT_EQ(WaitForSingleObject(initiallySet.get(), 0), WAIT_OBJECT_0);
}

TEST_F(SyncObjects, TimedWaitEndsWithTimeoutNotBefore) {
  Handle e = Event(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(e.get(), 120), WAIT_TIMEOUT);
  // The start is taken before the wait, so the measured time cannot be shorter than the wait
  // itself.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
  HANDLE both[] = {e.get(), e.get()};
  // With a count of 1 the second entry is not looked at.
  EXPECT_EQ(WaitForMultipleObjects(1, both, FALSE, 30), WAIT_TIMEOUT);
}

TEST_F(SyncObjects, WaiterOnAnotherThreadWakesWhenSet) {
  Handle e = Event(false);
  auto waiter = std::async(std::launch::async, [&] { return WaitForSingleObject(e.get(), INFINITE); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most likely asleep by now; either way works
  // An automatic event set while nobody waits stays set, so the waiter gets through even if it
  // starts late.
  EXPECT_TRUE(SetEvent(e.get()));
  EXPECT_EQ(waiter.get(), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e.get(), 0), WAIT_TIMEOUT);  // the waiter consumed it
}

TEST_F(SyncObjects, WaitAnyTakesTheLowestSignalledIndexOnly) {
  Handle a = Event(false), b = Event(false), c = Event(false);
  HANDLE all[] = {a.get(), b.get(), c.get()};
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);
  SetEvent(c.get());
  SetEvent(b.get());
  // c was set first, but the index decides: b at 1 is taken and c stays set for the next call,
  // which returns 2.
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, all, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(SyncObjects, WaitAllTakesEverythingAtOnceOrNothing) {
  Handle a = Event(false), b = Event(false);
  Handle m(CreateMutexW(nullptr, FALSE, nullptr));
  HANDLE all[] = {a.get(), m.get(), b.get()};
  SetEvent(a.get());
  EXPECT_EQ(WaitForMultipleObjects(3, all, TRUE, 0), WAIT_TIMEOUT);
  // The failed wait took nothing: another thread gets the mutex (and abandons it on ending)...
  EXPECT_EQ(WaitElsewhere(m.get(), 0), WAIT_OBJECT_0);
  // Started while b is still unset, so the wait can only finish through the SetEvent below.
  auto waiter = std::async(std::launch::async, [&] { return WaitForMultipleObjects(3, all, TRUE, 10000); });
  SetEvent(b.get());
  // ...and a was still set when b came.
  EXPECT_EQ(waiter.get(), WAIT_ABANDONED_0 + 1);
  // The completed wait reset both automatic events together.
  EXPECT_EQ(WaitForSingleObject(a.get(), 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b.get(), 0), WAIT_TIMEOUT);
}

TEST_F(SyncObjects, BadWaitsFail) {
  Handle e = Event(true);
  Handle mapping(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr));
  HANDLE twice[] = {e.get(), e.get()};
  HANDLE notWaitable[] = {e.get(), mapping.get()};
  HANDLE many[MAXIMUM_WAIT_OBJECTS + 1] = {};
  // Valid handles in every slot leave the count, one above the maximum, as the only fault.
  std::fill(std::begin(many), std::end(many), e.get());
  const struct { DWORD count; const HANDLE* handles; BOOL all; DWORD error; } cases[] = {
      {0, twice, FALSE, ERROR_INVALID_PARAMETER},
      {MAXIMUM_WAIT_OBJECTS + 1, many, FALSE, ERROR_INVALID_PARAMETER},
      {2, twice, TRUE, ERROR_INVALID_PARAMETER},  // the same object twice in a wait-all
      {2, notWaitable, FALSE, ERROR_INVALID_HANDLE},
  };
  for (const auto& c : cases) {
    // Cleared for each case so that an error left by the one before cannot pass for this one's.
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.all, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(4000), 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // The handle is valid but belongs to a mapping, so setting it as an event fails just as waiting
  // on it does.
  EXPECT_FALSE(SetEvent(mapping.get()));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SyncObjects, MutexIsRecursiveForItsOwnerAndOnlyTheOwnerReleases) {
  // Created already owned by this thread, so the wait below is the second acquisition and two
  // releases are needed.
  Handle m(CreateMutexW(nullptr, TRUE, nullptr));
  ASSERT_TRUE(m);
  EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitElsewhere(m.get(), 30), WAIT_TIMEOUT);
  EXPECT_FALSE(std::async(std::launch::async, [&] { return ReleaseMutex(m.get()); }).get());
  EXPECT_TRUE(ReleaseMutex(m.get()));
  EXPECT_EQ(WaitElsewhere(m.get(), 0), WAIT_TIMEOUT);  // still held once
  EXPECT_TRUE(ReleaseMutex(m.get()));
  SetLastError(0);
  // The count is back at zero, so even the former owner may not release any more.
  EXPECT_FALSE(ReleaseMutex(m.get()));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  EXPECT_EQ(WaitElsewhere(m.get(), 0), WAIT_OBJECT_0);
}

TEST_F(SyncObjects, MutexOfAThreadThatEndedIsAbandonedOnce) {
  Handle m(CreateMutexW(nullptr, FALSE, nullptr));
  Handle e = Event(false);
  // The event is never set, so only the mutex at index 1 can end the wait.
  HANDLE pair[] = {e.get(), m.get()};
  EXPECT_EQ(WaitElsewhere(m.get(), 0), WAIT_OBJECT_0);  // that thread ends without releasing
  EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 10000), WAIT_ABANDONED_0 + 1);
  // An abandoned result still hands over ownership, which is why this release succeeds. The next
  // wait then reports a normal acquisition.
  EXPECT_TRUE(ReleaseMutex(m.get()));
  EXPECT_EQ(WaitForSingleObject(m.get(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m.get()));
}

TEST_F(SyncObjects, ProcessAndThreadIdsAndTicks) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
  const DWORD here = GetCurrentThreadId();
  EXPECT_NE(std::async(std::launch::async, [] { return GetCurrentThreadId(); }).get(), here);
  const ULONGLONG before = GetTickCount64();
  Sleep(20);
  EXPECT_GE(GetTickCount64() - before, 20u);
  const DWORD low = GetTickCount();
  // Unsigned 32-bit subtraction survives a wrap of the counter: from 0xFFFFFFF0 to 0x10 it gives
  // 32.
  EXPECT_LT(static_cast<DWORD>(GetTickCount64()) - low, 1000u);
}
