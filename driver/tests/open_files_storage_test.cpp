// The open-file storage: one entry per stream, found from every open, removed by the filter or by the file
// system, refused at dispatch level, preallocated then pooled, and names freed at passive level.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "driver/driver_pool.h"
#include "driver/open_files_storage.h"
#include "driver/tests/driver_fixture.h"
#include "platform/nt/irql.h"

namespace {

using zv::test::StorageFixture;
using zv::test::MakeName;
using zv::test::Stream;

class OpenFiles : public StorageFixture {
 protected:
  // What the volume filter does at an open: the entry attached to the stream, with the caller's reference.
  CFileEntry* Open(Stream& s, const char16_t* name = u"\\A.TXT") {
    // The new entry starts with one reference, the caller's. Insertion adds one for the stream,
    // which is why a first open ends with two.
    CFileEntry* e = storage->fdAllocItem(&s.File);
    if (e == nullptr) return nullptr;
    e->SetName(MakeName(name));
    // The result need not be e: when the stream already has an entry, insertion returns that one
    // with a reference added. Callers must go on with the returned pointer only.
    return storage->fdInsertItem(&s.File, e);
  }
};

TEST_F(OpenFiles, TheFirstOpenAttachesTheEntryAndLaterOpensGetTheSameOne) {
  Stream s;
  CFileEntry* first = Open(s);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->References(), 2);  // the stream's and ours
  EXPECT_EQ(debugger.All(), "");

  CFileEntry* second = Open(s);
  EXPECT_EQ(second, first);
  EXPECT_EQ(debugger.All(), "zvdrv: COpenFilesStorage:fdInsertItem: Context found\n");

  CFileEntry* looked = storage->fdLookupItem(&s.File);
  EXPECT_EQ(looked, first);
  // Four references: the stream's, one for each of the two opens and one for the lookup.
  EXPECT_EQ(first->References(), 4);
  // Only the three references taken here are given back; the stream's own goes when s is torn down
  // at the end of the test.
  for (int i = 0; i < 3; ++i) first->ReleaseRef();
}

TEST_F(OpenFiles, AnAttachedEntryIsFoundByVolumeAndFileIndexUntilItsStreamLetsGoOfIt) {
  enum class Gone { ByEntry, ByFilter, ByFileSystem };
  for (Gone gone : {Gone::ByEntry, Gone::ByFilter, Gone::ByFileSystem}) {
    SCOPED_TRACE(static_cast<int>(gone));
    // The stream is on the heap so that reset() can run its teardown in the middle of a round, as
    // the file system does when it frees a stream.
    auto s = std::make_unique<Stream>();
    Stream other;
    CFileEntry* e = Open(*s);
    CFileEntry* o = Open(other, u"\\B.TXT");
    // Both files are on volume 0x5000 and differ only in their index, 77 and 78, so a lookup must
    // match both values to find the right entry.
    e->SetIdentity(1, 77, 0, 10, 0x5000, 0);
    o->SetIdentity(2, 78, 0, 10, 0x5000, 0);
    EXPECT_EQ(storage->fdLookupFile(0x5001, 77), nullptr) << "same index, another volume";
    CFileEntry* found = storage->fdLookupFile(0x5000, 77);
    ASSERT_EQ(found, e);
    EXPECT_EQ(e->References(), 3);  // the stream's, the open's and the lookup's
    found->ReleaseRef();

    if (gone == Gone::ByEntry) storage->fdRemoveEntry(e);
    if (gone == Gone::ByFilter) storage->fdRemoveItem(&s->File);
    if (gone == Gone::ByFileSystem) s.reset();
    // The open's reference keeps e valid after its stream has let go of it, so its state can still
    // be read here.
    EXPECT_TRUE(e->HasState(FE_CONTEXT_REMOVED));
    EXPECT_EQ(storage->fdLookupFile(0x5000, 77), nullptr);
    // In the ByFileSystem round the stream no longer exists and cannot be asked.
    if (s) {
      EXPECT_EQ(storage->fdLookupItem(&s->File), nullptr);
    }
    storage->fdRemoveEntry(e);  // a second removal finds nothing to do
    // The repeated removal must not drop a reference again. The count would fall to 0 and e would
    // be gone while the caller still holds it.
    EXPECT_EQ(e->References(), 1);
    e->ReleaseRef();

    CFileEntry* still = storage->fdLookupFile(0x5000, 78);
    EXPECT_EQ(still, o) << "the other stream keeps its entry";
    still->ReleaseRef();
    o->ReleaseRef();
  }
}

TEST_F(OpenFiles, RemovalByTheFilterOrByTheFileSystemMarksTheEntryAndDropsTheStreamsReference) {
  for (bool byFileSystem : {false, true}) {
    SCOPED_TRACE(byFileSystem ? "file system teardown" : "filter removal");
    auto s = std::make_unique<Stream>();
    CFileEntry* e = Open(*s);
    if (byFileSystem) {
      s.reset();
    } else {
      storage->fdRemoveItem(&s->File);
      EXPECT_EQ(storage->fdLookupItem(&s->File), nullptr);
    }
    EXPECT_TRUE(e->HasState(FE_CONTEXT_REMOVED));
    EXPECT_EQ(e->References(), 1);  // still ours
    e->ReleaseRef();
  }
}

TEST_F(OpenFiles, RefusesDispatchLevelAndStreamsWithoutFilterContexts) {
  Stream s;
  // A zeroed file object has no FsContext, so there is no stream header to hang an entry on.
  FILE_OBJECT noFcb{};
  EXPECT_EQ(storage->fdAllocItem(&noFcb), nullptr);
  EXPECT_EQ(storage->fdLookupItem(&noFcb), nullptr);
  storage->fdRemoveItem(&noFcb);
  // Allocated before the level is raised, because the insertion below needs an entry and
  // allocation is refused at dispatch level.
  CFileEntry* e = storage->fdAllocItem(&s.File);
  {
    zvnt::ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(storage->fdAllocItem(&s.File), nullptr);
    EXPECT_EQ(storage->fdLookupItem(&s.File), nullptr);
    storage->fdRemoveItem(&s.File);
  }
  EXPECT_EQ(storage->fdInsertItem(&noFcb, e), nullptr);  // releases the new entry
  // Seven calls were refused but only six report it: the lookup on a file without a header returns
  // nullptr silently.
  EXPECT_EQ(debugger.All(),
            "zvdrv: COpenFilesStorage:fdAllocItem: Context is not supported for the file\n"
            "zvdrv: COpenFilesStorage:fdRemoveItem: ContextPrt is NULL\n"
            "zvdrv: COpenFilesStorage:fdAllocItem: Too high IRQL\n"
            "zvdrv: COpenFilesStorage:GetAdvancedFCBHeader: Too high IRQL\n"
            "zvdrv: COpenFilesStorage:fdRemoveItem: Too high IRQL\n"
            "zvdrv: COpenFilesStorage:fdInsertItem: ContextPrt is NULL\n");
}

TEST_F(OpenFiles, EntriesBeyondThePreallocatedBlockComeFromPoolAndGoBackThere) {
  Stream s;
  std::vector<CFileEntry*> entries;
  for (ULONG i = 0; i < FE_PREALLOCATED_ENTRIES; ++i) entries.push_back(storage->fdAllocItem(&s.File));
  EXPECT_EQ(zvnt::PoolUsage(FE_POOL_TAG).blocks, 0);
  // With every preallocated entry in use, one more costs exactly one pool block.
  entries.push_back(storage->fdAllocItem(&s.File));
  ASSERT_NE(entries.back(), nullptr);
  EXPECT_EQ(zvnt::PoolUsage(FE_POOL_TAG).blocks, 1);
  // None of these entries was inserted, so each has a single reference and this release is its
  // last.
  for (CFileEntry* e : entries) e->ReleaseRef();
  EXPECT_EQ(zvnt::PoolUsage(FE_POOL_TAG).blocks, 0);

  zvnt::FailNthPoolAllocation(1, FE_POOL_TAG);  // the block is full again after reuse: no pool needed
  CFileEntry* reused = storage->fdAllocItem(&s.File);
  EXPECT_NE(reused, nullptr);
  // The armed failure was never used up, so it must be cleared or it would hit a later allocation
  // with this tag.
  zvnt::ClearPoolFailure();
  reused->ReleaseRef();
}

TEST_F(OpenFiles, ANameReleasedAtDispatchLevelIsFreedAtTheNextPassiveCall) {
  Stream s, other;
  CFileEntry* e = Open(s);
  // Takes away the stream's reference first, so that the release at dispatch level below is the
  // last one and has the name to free.
  storage->fdRemoveItem(&s.File);
  const LONGLONG namesBefore = zvnt::PoolUsage(ZV_POOL_TAG).blocks;
  {
    zvnt::ScopedIrql dispatch(DISPATCH_LEVEL);
    e->ReleaseRef();
  }
  EXPECT_EQ(debugger.All(), "zvdrv: CFileEntry:ReleaseRef: Names memory release is delayed\n");
  EXPECT_EQ(zvnt::PoolUsage(ZV_POOL_TAG).blocks, namesBefore);
  // The other stream has no entry, so the lookup finds nothing. It serves only as the next call at
  // passive level, which frees the delayed name.
  EXPECT_EQ(storage->fdLookupItem(&other.File), nullptr);
  EXPECT_EQ(zvnt::PoolUsage(ZV_POOL_TAG).blocks, namesBefore - 1);
}

TEST_F(OpenFiles, TwoFirstOpensAtOnceEndWithOneEntry) {
  constexpr int kRounds = 200;
  for (int round = 0; round < kRounds; ++round) {
    Stream s;
    // Both entries exist before the threads start, so the insertions alone race and both threads
    // are sure to reach them.
    CFileEntry* fresh[2] = {storage->fdAllocItem(&s.File), storage->fdAllocItem(&s.File)};
    CFileEntry* got[2] = {};
    std::atomic<int> ready{0};
    auto open = [&](int i) {
      ready.fetch_add(1);
      // Each thread spins until the other has arrived, which makes the two insertions overlap as
      // closely as possible.
      while (ready.load() < 2) {
      }
      got[i] = storage->fdInsertItem(&s.File, fresh[i]);
    };
    std::thread a(open, 0), b(open, 1);
    a.join();
    b.join();
    ASSERT_NE(got[0], nullptr);
    ASSERT_EQ(got[0], got[1]) << "round " << round;
    int attached = 0;
    // The list is circular and ends where it comes back to its head in the stream header.
    for (LIST_ENTRY* l = s.Header.FilterContexts.Flink; l != &s.Header.FilterContexts; l = l->Flink) ++attached;
    ASSERT_EQ(attached, 1) << "round " << round;
    // The stream's reference and one for each thread; the entry that lost the race must add
    // nothing.
    EXPECT_EQ(got[0]->References(), 3);
    got[0]->ReleaseRef();
    got[1]->ReleaseRef();
  }
  // In each round one insertion attaches its entry and the other finds it, so the message appears
  // once per round.
  EXPECT_EQ(Count("Context found"), kRounds);
}

}  // namespace
