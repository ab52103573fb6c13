// File entries: identity, state and operation bits, stopping the caching of a changed file, read counters and
// the cached test.
#include <gtest/gtest.h>

#include "driver/open_files_storage.h"
#include "driver/tests/driver_fixture.h"
#include "platform/nt/irql.h"

namespace {

using zv::test::StorageFixture;
using zv::test::MakeName;
using zv::test::Stream;

class FileEntry : public StorageFixture {
 protected:
  // Returns an entry that has a name but is not in the storage. The caller holds its one reference
  // and must release it.
  CFileEntry* NewEntry(const char16_t* name = u"\\DIR\\FILE.TXT") {
    CFileEntry* e = storage->fdAllocItem(&stream.File);
    e->SetName(MakeName(name));
    return e;
  }
  Stream stream;
};

TEST_F(FileEntry, StartsWithOneReferenceHashOneAndPositionsNotLookedUp) {
  CFileEntry* e = storage->fdAllocItem(&stream.File);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->References(), 1);
  EXPECT_EQ(e->NameHash(), 1u);
  // -1 means the position was never looked up, while 0 means that caching was stopped; neither
  // counts as cached.
  EXPECT_EQ(e->StartPage(0), -1);
  EXPECT_EQ(e->StartPage(1), -1);
  EXPECT_EQ(e->Flags(), 0u);
  EXPECT_EQ(e->GetName(), nullptr);
  // Asking a nameless entry for its name is traced. The comparison covers the whole log, so
  // creating the entry must trace nothing.
  EXPECT_EQ(debugger.All(), "zvdrv: CFileEntry:GetName: No name for entry\n");

  e->SetIdentity(0x12345678, 77, 1000, 4096, 0xABCD, 3);
  e->SetState(FE_LOOKUP_POSITIONS | FE_OP_READ_FROM_CACHE);  // only state bits move
  // The volume hint, 3 from SetIdentity, shares the flags word with the state bits. The operation
  // bit passed to SetState is dropped.
  EXPECT_EQ(e->Flags(), FE_LOOKUP_POSITIONS | 3u);
  EXPECT_EQ(e->VolumeHint(), 3);
  // With true a smaller size is ignored, so 4096 stays; with false 100 replaces it.
  e->SetFileSize(100, true);
  EXPECT_EQ(e->FileSize(), 4096);
  e->SetFileSize(100, false);
  EXPECT_EQ(e->FileSize(), 100);
  e->ReleaseRef();
}

// In these cases a code with a bit outside the read kinds sets both start pages to 0, but the log
// line and the new lookup depend on position 0 holding a page. A write on (5, -1) ends at (0, 0)
// and is logged; a delete on (0, 9) ends at (0, 0) silently.
TEST_F(FileEntry, ChangesStopCachingReadsDoNot) {
  struct Case {
    const char* name;
    LONG page0, page1;
    ULONG code;
    LONG after0, after1;
    bool stopped;  // logged and asked to look the positions up again
  };
  const Case cases[] = {
      {"read from the cache", 5, 7, FE_OP_READ_FROM_CACHE, 5, 7, false},
      {"reads of all kinds", 5, 7, FE_OP_READ_KINDS, 5, 7, false},
      {"close", 5, 7, 0, 5, 7, false},
      {"write to a cached file", 5, 7, 0x80000, 0, 0, true},
      {"write and read together", 5, -1, 0x80000 | FE_OP_READ_FROM_SOURCE, 0, 0, true},
      {"write to a file never looked up", -1, -1, 0x80000, 0, 0, false},
      {"delete of a file only in position 1", 0, 9, 0x1000000, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    debugger.Clear();
    CFileEntry* e = NewEntry();
    *e->StartPageSlot(0) = c.page0;
    *e->StartPageSlot(1) = c.page1;
    // The result is the part of the code that was already set, which is nothing on a new entry.
    EXPECT_EQ(e->RegisterOperation(c.code), 0u);
    EXPECT_EQ(e->StartPage(0), c.after0);
    EXPECT_EQ(e->StartPage(1), c.after1);
    EXPECT_EQ(e->HasState(FE_LOOKUP_POSITIONS), c.stopped);
    EXPECT_EQ(Count("Stop caching"), c.stopped ? 1 : 0);
    EXPECT_EQ(e->Flags() & FE_OP_MASK, c.code & FE_OP_MASK);
    e->ReleaseRef();
  }
}

TEST_F(FileEntry, ASecondWriteLogsNothingMoreAndReportsItsBitAsSet) {
  CFileEntry* e = NewEntry();
  *e->StartPageSlot(0) = 12;
  EXPECT_EQ(e->RegisterOperation(0x80000), 0u);
  EXPECT_EQ(debugger.All(), "zvdrv: CFileEntry:RegisterOperation: Stop caching (0x00080000) for \\DIR\\FILE.TXT\n");
  // Of the two bits only 0x80000 was set before, so only it is returned. The first write left
  // start page 0, so there is no caching left to stop.
  EXPECT_EQ(e->RegisterOperation(0x80000 | 0x100000), 0x80000u);
  EXPECT_EQ(Count("Stop caching"), 1);
  e->ReleaseRef();
}

TEST_F(FileEntry, AtDispatchLevelTheStopIsLoggedWithoutTheName) {
  CFileEntry* e = NewEntry();
  *e->StartPageSlot(0) = 12;
  {
    // The inner block restores the previous IRQL before the log is compared and the entry
    // released.
    zvnt::ScopedIrql dispatch(DISPATCH_LEVEL);
    e->RegisterOperation(0x200000);
  }
  EXPECT_EQ(debugger.All(), "zvdrv: CFileEntry:RegisterOperation: Stop caching (0x00200000) a file\n");
  e->ReleaseRef();
}

TEST_F(FileEntry, ReadsAreCountedUntilCollectedAndTheFirstReadGetsAnOrder) {
  CFileEntry* a = NewEntry();
  CFileEntry* b = NewEntry();
  a->AddRead(100);
  b->AddRead(1);
  a->AddRead(50);
  a->RegisterOperation(FE_OP_READ_FROM_CACHE);
  EXPECT_NE(a->FirstReadOrder(), 0u);
  // `a` was read first and `b` next, so their orders are neighbours; the second read of `a` takes
  // no new number.
  EXPECT_EQ(b->FirstReadOrder(), a->FirstReadOrder() + 1);

  CFileEntry::Collected c = a->Collect();
  EXPECT_EQ(c.Reads, 2u);
  EXPECT_EQ(c.Bytes, 150u);
  EXPECT_EQ(c.Operations, FE_OP_READ_FROM_CACHE);
  // Collecting also resets: the first call gave 2 reads and 100 + 50 bytes, the second gives
  // zeros.
  c = a->Collect();
  EXPECT_EQ(c.Reads + c.Bytes + c.Operations, 0u);
  // The read count is back at zero here, yet this read must not be taken for a first one.
  a->AddRead(1);
  EXPECT_EQ(b->FirstReadOrder(), a->FirstReadOrder() + 1);  // kept from the first read
  a->ReleaseRef();
  b->ReleaseRef();
}

TEST_F(FileEntry, CachedNeedsASizeBelow4GbAStartPageAndAKey) {
  struct Case {
    const char* name;
    LONGLONG size;
    LONG page;
    ULONGLONG key;
    bool cached;
  };
  const Case cases[] = {
      {"cached", 4096, 3, 0x55, true},
      {"empty file", 0, 3, 0x55, false},
      {"4 GB", 0x100000000LL, 3, 0x55, false},
      {"just below 4 GB", 0xFFFFFFFFLL, 3, 0x55, true},
      {"not looked up", 4096, -1, 0x55, false},
      {"modified", 4096, 0, 0x55, false},
      {"no key", 4096, 3, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFileEntry* e = NewEntry();
    e->SetFileSize(c.size, false);
    *e->StartPageSlot(0) = c.page;
    e->StoreCacheKey(0, c.key, true);
    EXPECT_EQ(e->IsCached(), c.cached);
    // The bit follows the last argument of StoreCacheKey alone, so it is set even in the rows that
    // do not count as cached.
    EXPECT_TRUE(e->HasState(FE_IN_MEMORY_CACHE));
    e->StoreCacheKey(0, c.key, false);
    EXPECT_FALSE(e->HasState(FE_IN_MEMORY_CACHE));
    e->ClearCacheKeys();
    EXPECT_FALSE(e->IsCached());
    e->ReleaseRef();
  }
}

}  // namespace
