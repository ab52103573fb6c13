// Per-stream filter contexts on an advanced FCB header, the fast mutex that guards them, and interlocked
// singly linked lists.
#include <gtest/gtest.h>

#include <vector>

#include "platform/nt/fcb_header.h"
#include "platform/nt/irql.h"
#include "platform/nt/slist.h"

namespace {

// Header must stay the first member: the free routine receives the context's address and casts it
// straight to Record.
struct Record {
  FSRTL_PER_STREAM_CONTEXT Header;
  int Freed = 0;
};

// Counts the call instead of releasing memory, as the records are local variables of the tests. A
// count above 1 would reveal a double free.
void FreeRecord(PVOID context) { ++static_cast<Record*>(context)->Freed; }

class StreamContexts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mutex is initialised before the header is given its address. The file object reaches the
    // contexts through FsContext.
    ExInitializeFastMutex(&mutex);
    FsRtlSetupAdvancedHeader(&header, &mutex);
    file.FsContext = &header;
  }
  // Returns the record by value, which works only before insertion. Once inserted, the list links
  // to its address and it must stay where it is.
  Record Make(PVOID owner, PVOID instance) {
    Record r;
    FsRtlInitPerStreamContext(&r.Header, owner, instance, &FreeRecord);
    return r;
  }
  FAST_MUTEX mutex;
  FSRTL_ADVANCED_FCB_HEADER header{};
  FILE_OBJECT file{};
  int ownerA = 0, ownerB = 0;
  // Instance keys that are only told apart by value; they point at nothing.
  PVOID one = reinterpret_cast<PVOID>(1), two = reinterpret_cast<PVOID>(2);
};

TEST_F(StreamContexts, RecordsAreFoundByOwnerAndInstanceFromTheFileObject) {
  EXPECT_TRUE(FsRtlSupportsPerStreamContexts(&file));
  EXPECT_EQ(FsRtlLookupPerStreamContext(&header, &ownerA, one), nullptr);
  Record a1 = Make(&ownerA, one), a2 = Make(&ownerA, two), b1 = Make(&ownerB, one);
  // The order matters: a2 goes in after a1, which makes it the newest record of ownerA in the
  // lookup without an instance.
  for (Record* r : {&a1, &a2, &b1}) ASSERT_EQ(FsRtlInsertPerStreamContext(&header, &r->Header), STATUS_SUCCESS);

  EXPECT_EQ(FsRtlLookupPerStreamContext(&header, &ownerA, one), &a1.Header);
  EXPECT_EQ(FsRtlLookupPerStreamContext(&header, &ownerA, two), &a2.Header);
  EXPECT_EQ(FsRtlLookupPerStreamContext(&header, &ownerB, one), &b1.Header);
  EXPECT_EQ(FsRtlLookupPerStreamContext(&header, &ownerA, nullptr), &a2.Header);  // any instance: the newest
  EXPECT_EQ(FsRtlLookupPerStreamContext(&header, &ownerB, two), nullptr);

  // Removal hands the record back without freeing it.
  EXPECT_EQ(FsRtlRemovePerStreamContext(&header, &ownerA, one), &a1.Header);
  EXPECT_EQ(FsRtlRemovePerStreamContext(&header, &ownerA, one), nullptr);
  EXPECT_EQ(a1.Freed, 0);

  // The file system's teardown frees every record left, once.
  FsRtlTeardownPerStreamContexts(&header);
  EXPECT_EQ(a2.Freed, 1);
  EXPECT_EQ(b1.Freed, 1);
  EXPECT_TRUE(IsListEmpty(&header.FilterContexts));
  // The list calls take the fast mutex, which raises the level, so being back at PASSIVE_LEVEL
  // shows that it was released.
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST_F(StreamContexts, AStreamWithoutFilterContextsRefusesThem) {
  // Zeroed but never passed to FsRtlSetupAdvancedHeader, so it does not offer contexts. noFcb
  // covers a file object whose FsContext is null.
  FSRTL_ADVANCED_FCB_HEADER plain{};
  FILE_OBJECT plainFile{};
  plainFile.FsContext = &plain;
  FILE_OBJECT noFcb{};
  EXPECT_FALSE(FsRtlSupportsPerStreamContexts(&plainFile));
  EXPECT_FALSE(FsRtlSupportsPerStreamContexts(&noFcb));
  Record r = Make(&ownerA, one);
  EXPECT_EQ(FsRtlInsertPerStreamContext(&plain, &r.Header), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(FsRtlLookupPerStreamContext(&plain, &ownerA, one), nullptr);
}

TEST(FastMutex, HolderRunsAtApcLevel) {
  FAST_MUTEX m;
  ExInitializeFastMutex(&m);
  ExAcquireFastMutex(&m);
  EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
  ExReleaseFastMutex(&m);
  EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
}

TEST(SList, PushAndPopAreLastInFirstOutAndKeepTheDepth) {
  SLIST_HEADER head;
  InitializeSListHead(&head);
  // Sized once and not grown afterwards, because the list links the elements by address.
  std::vector<SLIST_ENTRY> entries(3);
  EXPECT_EQ(InterlockedPopEntrySList(&head), nullptr);
  for (auto& e : entries) InterlockedPushEntrySList(&head, &e);
  EXPECT_EQ(QueryDepthSList(&head), 3);
  // Entries went in as 0, 1, 2, so they come out as 2, then 1, and one remains.
  EXPECT_EQ(InterlockedPopEntrySList(&head), &entries[2]);
  EXPECT_EQ(InterlockedPopEntrySList(&head), &entries[1]);
  EXPECT_EQ(QueryDepthSList(&head), 1);
}

}  // namespace
