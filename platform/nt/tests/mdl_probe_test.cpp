// Probing and locking the pages of a buffer: a buffer that is not there raises, and the MDL stays unlocked.
#include <gtest/gtest.h>

#include <vector>

#include "platform/nt/mdl.h"
#include "platform/nt/raise_status.h"

namespace {

struct ProbeCase {
  const char* name;
  ULONG_PTR address;
  ULONG length;
  KPROCESSOR_MODE mode;
};

// Allocating an MDL only describes a range, so it succeeds for bad addresses too, and the probe is
// what raises. In the last case the second page starts at 0x00007FFFFFFF0000, beyond what a user
// caller may reach.
TEST(MdlProbe, BuffersThatAreNotThereRaiseAccessViolationAndStayUnlocked) {
  const ProbeCase cases[] = {
      {"null page", 0x10, 64, UserMode},
      {"null page, kernel caller", 0x0, 4096, KernelMode},
      {"wraps the address space", ~ULONG_PTR(0) - 100, 4096, KernelMode},
      {"user caller reaching the system half", 0x00007FFFFFFEF000ull, 0x2000, UserMode},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    PMDL mdl = IoAllocateMdl(reinterpret_cast<PVOID>(c.address), c.length, FALSE, FALSE, nullptr);
    ASSERT_NE(mdl, nullptr);
    NTSTATUS raised = STATUS_SUCCESS;
    try {
      MmProbeAndLockPages(mdl, c.mode, IoWriteAccess);
    } catch (const zvnt::RaisedStatus& e) {
      raised = e.status;
    }
    EXPECT_EQ(raised, STATUS_ACCESS_VIOLATION);
    EXPECT_EQ(mdl->MdlFlags & MDL_PAGES_LOCKED, 0);
    // Freed without MmUnlockPages, because the failed probe locked nothing.
    IoFreeMdl(mdl);
  }
}

// Starting 3 bytes into the buffer shows that the mapped address keeps the offset within the page.
TEST(MdlProbe, ARealBufferIsLockedAndMapsToItself) {
  std::vector<char> buffer(10000);
  PMDL mdl = IoAllocateMdl(buffer.data() + 3, 9000, FALSE, FALSE, nullptr);
  ASSERT_NE(mdl, nullptr);
  MmProbeAndLockPages(mdl, UserMode, IoWriteAccess);
  EXPECT_NE(mdl->MdlFlags & MDL_PAGES_LOCKED, 0);
  EXPECT_EQ(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority), buffer.data() + 3);
  // Pages must be unlocked before their MDL is freed.
  MmUnlockPages(mdl);
  IoFreeMdl(mdl);
}

}  // namespace
