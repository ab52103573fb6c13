/*
 * Checks the list that cuts small allocations out of page-sized blocks, which themselves come from
 * a lookaside list. Pieces start behind 16 bytes at the head of a block and are rounded up to 16.
 * A block goes back to its lookaside list once its pieces are freed and it is no longer the
 * current one. The last test covers creating the driver's whole set of lists when memory runs out.
 */
#include "driver/las_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "driver/lookaside_lists.h"
#include "driver/trace_channel.h"
#include "platform/nt/debug_output.h"
#include "platform/nt/pool.h"

namespace {

constexpr ULONG kTag = zvnt::PoolTag("zvtb");

// The trace channel exists before the list and outlives it, because Allocate reports oversized
// requests through it. The leak comparison comes after both are gone.
class LasList : public ::testing::Test {
 protected:
  void SetUp() override {
    etrace.Create("zvdrv", TRACE_TO_DEBUGGER, 0, 5, 0, nullptr);
    list.Initialize(kTag);
  }
  void TearDown() override {
    list.Delete();
    etrace.Destroy();
    EXPECT_EQ(leaks.Describe(), "");
  }
  // Clears the offset within the page, which identifies the block because blocks are page-aligned:
  // with 4096-byte pages 0x12340 gives 0x12000.
  static uintptr_t BlockOf(PVOID p) { return reinterpret_cast<uintptr_t>(p) & ~uintptr_t(PAGE_SIZE - 1); }

  zvnt::PoolSnapshot leaks;
  zvnt::CaptureDebuggerSink debugger;
  CNonPagedLASList list;
};

TEST_F(LasList, MoreThanABlockHoldsFailsWithTheErrorText) {
  // 4081 is rounded up to 4096, the size in the message, and no longer fits beside the 16 bytes at
  // the head; 4080 is the most a block can give.
  EXPECT_EQ(list.Allocate(4081), nullptr);
  EXPECT_EQ(debugger.All(),
            "zvdrv: CNonPagedLASList:Allocate: Temporary block size exceeds PAGE_SIZE (block size=4096)\n");
  EXPECT_EQ(list.Allocate(0), nullptr);
}

TEST_F(LasList, WholeBlockAllocationTakesAFreshBlock) {
  PVOID small = list.Allocate(16);
  PVOID whole = list.Allocate(4080);
  ASSERT_NE(whole, nullptr);
  EXPECT_NE(BlockOf(whole), BlockOf(small));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(whole) - BlockOf(whole), 16u);
  list.Free(small);
  list.Free(whole);
}

TEST_F(LasList, SmallAllocationsFillABlockAndItReturnsToItsListOnceNotCurrent) {
  std::vector<PVOID> first;
  // 255 pieces of 16 bytes are 4080, which fills the block: the last one starts at 16 + 16 * 254 =
  // 4080 and ends at 4096.
  for (int i = 0; i < 255; ++i) first.push_back(list.Allocate(10));  // rounded to 16
  for (int i = 0; i < 255; ++i) {
    EXPECT_EQ(BlockOf(first[i]), BlockOf(first[0]));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(first[i]) - BlockOf(first[0]), 16u + 16u * i);
  }
  // The full block stops being current here; without this step the frees below would not send it
  // back.
  PVOID next = list.Allocate(16);
  EXPECT_NE(BlockOf(next), BlockOf(first[0]));
  ULONG freesBefore = list.Lookaside().TotalFrees;
  for (int i = 0; i < 254; ++i) list.Free(first[i]);
  EXPECT_EQ(list.Lookaside().TotalFrees, freesBefore);
  list.Free(first[254]);
  EXPECT_EQ(list.Lookaside().TotalFrees, freesBefore + 1);  // back to its list
  EXPECT_EQ(list.Lookaside().ListDepth, 1);

  list.Free(next);  // still current: stays out of the list
  EXPECT_EQ(list.Lookaside().TotalFrees, freesBefore + 1);
}

// Each thread fills its pieces with its own number, so an overlap shows up as a foreign byte.
// Every third step frees the oldest piece, which makes blocks retire and come back while others
// allocate.
TEST_F(LasList, ConcurrentAllocationsNeverOverlap) {
  std::vector<std::vector<char*>> got(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        auto* p = static_cast<char*>(list.Allocate(32));
        ASSERT_NE(p, nullptr);
        std::memset(p, t, 32);
        got[t].push_back(p);
        if (i % 3 == 0) {
          list.Free(got[t].front());
          got[t].erase(got[t].begin());
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t) {
    for (char* p : got[t]) {
      for (int k = 0; k < 32; ++k) ASSERT_EQ(p[k], t);
      list.Free(p);
    }
  }
}

TEST_F(LasList, UninitialisedListGivesNothing) {
  CPagedLASList never;
  EXPECT_EQ(never.Allocate(16), nullptr);
}

TEST(DriverLists, FailureToMakeAnyListLeavesNoneBehind) {
  zvnt::PoolSnapshot leaks;
  // Each round lets one more allocation succeed before the failure, so the cleanup is tried with 0
  // to 9 of them already made.
  for (ULONG n = 1; n <= 10; ++n) {
    zvnt::FailNthPoolAllocation(n, zvnt::PoolTag("zvnw"));
    EXPECT_EQ(CreateLookasideLists(), STATUS_INSUFFICIENT_RESOURCES) << n;
    EXPECT_EQ(g_Lists.TempStrings, nullptr);
    EXPECT_EQ(leaks.Describe(), "") << n;
  }
  zvnt::ClearPoolFailure();
  ASSERT_EQ(CreateLookasideLists(), STATUS_SUCCESS);
  EXPECT_EQ(g_Lists.FileInformation->Lookaside().Tag, zvnt::PoolTag("zvfi"));
  EXPECT_EQ(g_Lists.FileInformation->Lookaside().Type, PagedPool);
  EXPECT_EQ(g_Lists.MemCacheTransfers->Lookaside().Tag, zvnt::PoolTag("zvcc"));
  DeleteLookasideLists();
  EXPECT_EQ(leaks.Describe(), "");
}

}  // namespace
