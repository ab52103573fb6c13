/*
 * Drives the pool allocator and the nonpaged lookaside list through their kernel-style calls and
 * checks the account of blocks and bytes kept under each tag. The leak checks take a PoolSnapshot
 * first and compare against it later, so blocks that were already out do not disturb the result.
 * Failure injection is armed for one tag before the calls it should hit, and misuse is observed by
 * turning a system stop into a C++ exception. Lookaside blocks come from the same pool under the
 * list's tag, so the same snapshot and injection cover them too.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/nt/bugcheck.h"
#include "platform/nt/irql.h"
#include "platform/nt/lookaside.h"
#include "platform/nt/pool.h"

namespace {

constexpr ULONG kTag = zvnt::PoolTag("Test");
constexpr ULONG kOther = zvnt::PoolTag("Othr");

TEST(Pool, TagKeepsItsCharactersInMemoryOrder) {
  ULONG tag = zvnt::PoolTag("zvnw");
  // Comparing bytes instead of the integer value pins the layout: 'z' has to be at the lowest
  // address, so that a memory dump shows the tag readably.
  EXPECT_EQ(std::memcmp(&tag, "zvnw", 4), 0);
  EXPECT_EQ(zvnt::TagText(tag), "zvnw");
}

TEST(Pool, SnapshotNamesTheTagThatLeaked) {
  zvnt::PoolSnapshot before;
  void* kept = ExAllocatePoolWithTag(NonPagedPool, 40, kTag);
  void* freed = ExAllocatePoolWithTag(PagedPool, 8, kOther);
  ExFreePoolWithTag(freed, kOther);
  auto leaks = before.Leaks();
  // The kOther block was allocated and freed after the snapshot, so its difference is zero and it
  // gets no entry. The kTag entry reports 40 bytes, the size asked for, with no rounding added.
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_EQ(leaks[0].tag, kTag);
  EXPECT_EQ(leaks[0].blocks, 1);
  EXPECT_EQ(leaks[0].bytes, 40);
  ExFreePoolWithTag(kept, kTag);
  EXPECT_EQ(before.Describe(), "");
}

TEST(Pool, PagesAndLargerAreAlignedToAPage) {
  void* page = ExAllocatePoolWithTag(NonPagedPool, PAGE_SIZE, kTag);
  void* small = ExAllocatePoolWithTag(NonPagedPool, 24, kTag);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(page) % PAGE_SIZE, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(small) % 16, 0u);
  ExFreePool(page);
  ExFreePool(small);
}

TEST(Pool, InjectedFailureHitsTheNthAllocationOfItsTagOnly) {
  // Only kTag requests advance the count: first is number 1, the kOther request is passed over,
  // second is number 2 and gets null. The arming is then used up, so third succeeds.
  zvnt::FailNthPoolAllocation(2, kTag);
  void* first = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
  void* other = ExAllocatePoolWithTag(NonPagedPool, 8, kOther);  // not counted
  void* second = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
  void* third = ExAllocatePoolWithTag(NonPagedPool, 8, kTag);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(other, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);  // one failure per arming
  ExFreePool(first);
  ExFreePool(other);
  ExFreePool(third);
  zvnt::ClearPoolFailure();
}

TEST(Pool, MisuseStopsTheSystem) {
  zvnt::ScopedThrowingBugCheck stops;
  void* block = ExAllocatePoolWithTag(PagedPool, 8, kTag);
  // Runs the call and returns the code of the stop it raised, or 0 when it came back normally,
  // which differs from both codes expected below.
  auto stopCode = [](auto&& call) -> ULONG {
    try {
      call();
    } catch (const zvnt::BugCheckException& e) {
      return e.info.code;
    }
    return 0;
  };
  // The refused free must leave the block allocated, because the later checks and the proper free
  // still use it.
  EXPECT_EQ(stopCode([&] { ExFreePoolWithTag(block, kOther); }), BAD_POOL_CALLER);  // wrong tag
  {
    // Paged pool may not be touched at DISPATCH_LEVEL, neither to allocate nor to free. The scope
    // has to close before the proper free below, which needs the lower level again.
    zvnt::ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(stopCode([&] { ExAllocatePoolWithTag(PagedPool, 8, kTag); }), IRQL_NOT_LESS_OR_EQUAL);
    EXPECT_EQ(stopCode([&] { ExFreePoolWithTag(block, kTag); }), IRQL_NOT_LESS_OR_EQUAL);
  }
  ExFreePoolWithTag(block, kTag);
  EXPECT_EQ(stopCode([&] { ExFreePoolWithTag(block, kTag); }), BAD_POOL_CALLER);  // freed twice
}

TEST(Pool, ThreadsAllocatingAtOnceKeepTheAccountExact) {
  zvnt::PoolSnapshot before;
  constexpr int kThreads = 8, kRounds = 2000;
  // The outer vector gets its full size before any thread starts and each thread appends only to
  // its own element, so the lists need no lock.
  std::vector<std::vector<void*>> kept(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        // Within a thread the sizes climb from 24 to 2023 bytes and the tag alternates with the
        // round, so both tags are updated from all threads at once.
        void* block = ExAllocatePoolWithTag(NonPagedPool, 24 + i % 5000, i % 2 ? kTag : kOther);
        if (block == nullptr) continue;
        if (i % 4 == 0) {
          kept[t].push_back(block);
        } else {
          ExFreePoolWithTag(block, i % 2 ? kTag : kOther);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Every fourth block is kept: an even round, so all of them carry the other tag.
  auto leaks = before.Leaks();
  ASSERT_EQ(leaks.size(), 1u);
  EXPECT_EQ(leaks[0].tag, kOther);
  // 8 threads times 2000 rounds, with one block in four kept, gives 4000 blocks.
  EXPECT_EQ(leaks[0].blocks, kThreads * kRounds / 4);
  for (auto& blocks : kept) {
    for (void* block : blocks) ExFreePoolWithTag(block, kOther);
  }
  EXPECT_EQ(before.Describe(), "");
}

// A thread that always holds one or two blocks of a tag while it swaps them: every reading of the account sees one
// or two, never none, however the blocks fall on the pool's shards.
TEST(Pool, TheAccountIsReadAtOneMomentWhileAnotherThreadAllocates) {
  // A tag used nowhere else here, so the count read below consists of the swapper's blocks alone.
  constexpr ULONG kSwapped = zvnt::PoolTag("Swap");
  std::atomic<bool> stop{false};
  std::atomic<bool> holding{false};
  std::thread swapper([&] {
    void* held = ExAllocatePoolWithTag(NonPagedPool, 64, kSwapped);
    // Set only after the first allocation. The reader waits for it, since an earlier reading could
    // rightly find no block.
    holding = true;
    while (!stop) {
      // The next block is taken before the held one is freed, so the count moves 1, 2, 1. The
      // opposite order would pass through 0.
      void* next = ExAllocatePoolWithTag(NonPagedPool, 64, kSwapped);
      ExFreePoolWithTag(held, kSwapped);
      held = next;
    }
    ExFreePoolWithTag(held, kSwapped);
  });
  while (!holding) std::this_thread::yield();
  int wrong = 0;
  for (int i = 0; i < 20000; ++i) {
    const SIZE_T blocks = zvnt::PoolUsage(kSwapped).blocks;
    if (blocks != 1 && blocks != 2) ++wrong;
  }
  // Raised only after the last reading, because the swapper then frees its final block and the
  // count drops to none.
  stop = true;
  swapper.join();
  EXPECT_EQ(wrong, 0);
}

TEST(Lookaside, KeepsFreedBlocksUpToItsDepthAndReturnsTheRestToPool) {
  zvnt::PoolSnapshot before;
  NPAGED_LOOKASIDE_LIST list;
  // The list may keep at most 2 free blocks, each a page long. The null routines leave allocating
  // and freeing to the pool.
  ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, PAGE_SIZE, kTag, 2);
  void* a = ExAllocateFromNPagedLookasideList(&list);
  void* b = ExAllocateFromNPagedLookasideList(&list);
  void* c = ExAllocateFromNPagedLookasideList(&list);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % PAGE_SIZE, 0u);
  ExFreeToNPagedLookasideList(&list, a);
  ExFreeToNPagedLookasideList(&list, b);
  ExFreeToNPagedLookasideList(&list, c);  // beyond the depth
  EXPECT_EQ(list.L.ListDepth, 2);
  EXPECT_EQ(list.L.FreeMisses, 1u);
  ASSERT_EQ(before.Leaks().size(), 1u);
  EXPECT_EQ(before.Leaks()[0].blocks, 2);  // the kept blocks stay accounted to the list's tag
  void* again = ExAllocateFromNPagedLookasideList(&list);
  EXPECT_TRUE(again == a || again == b);
  // The first three requests found the list empty and went to the pool. The fourth was served from
  // a kept block, so the count stays at 3.
  EXPECT_EQ(list.L.AllocateMisses, 3u);
  ExFreeToNPagedLookasideList(&list, again);
  // Deleting the list gives its two kept blocks back to the pool, which is why the snapshot then
  // shows no difference.
  ExDeleteNPagedLookasideList(&list);
  EXPECT_EQ(before.Describe(), "");
}

TEST(Lookaside, AllocationFailsWhenPoolDoes) {
  NPAGED_LOOKASIDE_LIST list;
  ExInitializeNPagedLookasideList(&list, nullptr, nullptr, 0, 64, kTag, 0);
  // Armed for the very next kTag allocation. The new list holds no block, so the request must go
  // to the pool, and the pool's null is passed on to the caller.
  zvnt::FailNthPoolAllocation(1, kTag);
  EXPECT_EQ(ExAllocateFromNPagedLookasideList(&list), nullptr);
  ExDeleteNPagedLookasideList(&list);
}

}  // namespace
