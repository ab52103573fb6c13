// A thread that acts for an application makes its requests in that application's name, also when they complete
// on another thread; scopes nest, and the thread is its own again after them.
#include "platform/nt/requestor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "platform/nt/irp.h"

namespace {

ULONG CurrentPid() { return static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId())); }

TEST(Requestor, PacketsCarryTheProcessTheThreadActsFor) {
  const ULONG own = static_cast<ULONG>(::getpid());
  EXPECT_EQ(zvnt::CurrentRequestor(), nullptr);
  PIRP mine = IoAllocateIrp(1, FALSE);
  PIRP theirs = nullptr;
  {
    zv::CallerIdentity app;
    app.ProcessId = 4242;
    zvnt::RequestorScope scope(app);
    EXPECT_EQ(CurrentPid(), 4242u);
    theirs = IoAllocateIrp(1, FALSE);
    {
      zv::CallerIdentity other;
      other.ProcessId = 77;
      zvnt::RequestorScope inner(other);
      EXPECT_EQ(CurrentPid(), 77u);
    }
    EXPECT_EQ(CurrentPid(), 4242u);
    std::thread([] { EXPECT_EQ(zvnt::CurrentRequestor(), nullptr); }).join();
  }
  EXPECT_EQ(CurrentPid(), own);
  ULONG seenElsewhere = 0;
  std::thread([&] { seenElsewhere = IoGetRequestorProcessId(theirs); }).join();
  EXPECT_EQ(seenElsewhere, 4242u);
  EXPECT_EQ(IoGetRequestorProcessId(mine), own);
  IoFreeIrp(mine);
  IoFreeIrp(theirs);
}

}  // namespace
