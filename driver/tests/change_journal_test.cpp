// The change journal: records byte for byte as the service reads them, the keep list's copies, the limit of a
// reply, files that are never reported, reopened files, the choice of a slot in a full journal, the ten-minute
// rule, cache verification and the failure paths.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <thread>

#include "driver/driver_pool.h"
#include "driver/tests/journal_fixture.h"
#include "platform/nt/irql.h"
#include "platform/nt/pool.h"

namespace {

using zv::DIO_JORNAL_RECORDS;
using zv::DioJornal;
using zv::DioJornalRecord;
using zv::test::JournalFixture;

// One record as the service sees it on the wire, written field by field at its offset, little-endian.
struct WireRecord {
  // At most 260 characters fit before the next field; a shorter name is followed by zeros.
  std::u16string name;
  ULONGLONG fileId;
  ULONGLONG lastWrite;
  ULONG size, nameHash, reads, bytes, processId, firstReadOrder, flags;
};

// Lowest byte first: the value 7 in four bytes gives 07 00 00 00. The caller must have sized `out`
// to hold at + bytes.
void Put(std::vector<UCHAR>& out, size_t at, ULONGLONG value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<UCHAR>(value >> (8 * i));
}

// Builds the expected reply without the driver's structures, so a shifted field in them cannot
// hide. The size is fixed whatever the count: 4 bytes of count and 100 records of 564 bytes make
// 56404, and unused records stay zero.
std::vector<UCHAR> WireReply(const std::vector<WireRecord>& records) {
  std::vector<UCHAR> out(56404, 0);
  Put(out, 0, records.size(), 4);
  for (size_t r = 0; r < records.size(); ++r) {
    const size_t base = 4 + 564 * r;
    const WireRecord& w = records[r];
    for (size_t c = 0; c < w.name.size(); ++c) Put(out, base + 2 * c, w.name[c], 2);
    Put(out, base + 520, w.fileId, 8);
    Put(out, base + 528, w.lastWrite, 8);
    Put(out, base + 536, w.size, 4);
    Put(out, base + 540, w.nameHash, 4);
    Put(out, base + 544, w.reads, 4);
    Put(out, base + 548, w.bytes, 4);
    Put(out, base + 552, w.processId, 4);
    Put(out, base + 556, w.firstReadOrder, 4);
    Put(out, base + 560, w.flags, 4);
  }
  return out;
}

// -1 when equal, else the first offset that differs.
long FirstDifference(const std::vector<UCHAR>& a, const UCHAR* b) {
  // Runs over the length of `a`; `b` must have at least as many bytes.
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return -1;
}

class ChangeJournal : public JournalFixture {};

TEST_F(ChangeJournal, RecordsAreByteExactAndCopiedForEveryKeptProcessButTheReader) {
  // The size needs more than 32 bits on purpose; the record carries only the low half, 0x2345.
  CFileEntry* a = NewFile(u"\\DOCS\\A.TXT", 0xA1A2A3A4, 0x0001000200030004ULL, 0x1'0000'2345LL, 0x01D9ABCDEF012345LL);
  CFileEntry* b = NewFile(u"\\B.DLL", 0xB1B2B3B4, 0x77, 512, 0x0102030405060708LL);
  Register(a, FE_OP_READ_FROM_SOURCE, 4096, 100);
  Register(a, FE_OP_READ_FROM_SOURCE, 100, 100);
  Register(b, 0x100000);  // a write, no read
  // Counts as a read although it brought no bytes, and its process is 0.
  Register(b, FE_OP_READ_FROM_CACHE | FE_OP_READ_SENT_TO_SOURCE, 0, 0);
  kept.ids[0] = 100;  // the reader itself gets no copy
  kept.ids[5] = 200;
  kept.ids[31] = 300;

  // The reply is over 56 KB, so it lives on the heap.
  auto reply = std::make_unique<DioJornal>();
  ASSERT_EQ(journal->GetData(*reply), STATUS_SUCCESS);
  const ULONG orderA = a->FirstReadOrder();
  const ULONG orderB = b->FirstReadOrder();
  ASSERT_NE(orderA, 0u);
  // Two reads of 4096 and 100 bytes add up to 4196.
  const WireRecord ra{u"G:\\DOCS\\A.TXT", 0x0001000200030004ULL, 0x01D9ABCDEF012345ULL, 0x2345, 0xA1A2A3A4, 2, 4196,
                      100, orderA, 0x4};
  const WireRecord rb{u"G:\\B.DLL", 0x77, 0x0102030405060708ULL, 512, 0xB1B2B3B4, 1, 0, 0, orderB, 0x1 | 0x2 | 0x8};
  auto with = [](WireRecord r, ULONG processId) {
    r.processId = processId;
    return r;
  };
  // Copies follow the record in keep-list order. Process 100 read the first file and gets no
  // second record for it, but the second file was last read by process 0, so 100 gets a copy
  // there: 3 + 4 = 7 records.
  const std::vector<UCHAR> expected = WireReply({ra, with(ra, 200), with(ra, 300), rb, with(rb, 100),
                                                 with(rb, 200), with(rb, 300)});
  EXPECT_EQ(FirstDifference(expected, reinterpret_cast<const UCHAR*>(reply.get())), -1);

  // Everything was handed out; the first-read order stays with the entry.
  EXPECT_TRUE(Collect().empty());
  Register(a, FE_OP_READ_FROM_SOURCE, 1, 100);
  auto again = Collect();
  // The read for process 100 and the copies for 200 and 300; the counts started again from zero
  // after the first reply.
  ASSERT_EQ(again.size(), 3u);
  EXPECT_EQ(again[0].ReadCount, 1u);
  EXPECT_EQ(again[0].FirstReadOrder, orderA);
}

TEST_F(ChangeJournal, AReplyHoldsAtMostOneHundredRecordsAndTheRestComesNext) {
  kept.ids[1] = 1;  // the reader
  kept.ids[2] = 2;
  kept.ids[3] = 3;
  kept.ids[4] = 4;
  // Each file gives four records, one for the reader and three copies, so 26 files give 104: 25
  // files fill the first reply exactly and the last one waits.
  for (ULONG i = 0; i < 26; ++i) {
    Register(NewFile(u"\\F" + std::u16string(1, char16_t(u'A' + i)), 1000 + i), FE_OP_READ_FROM_SOURCE, 10, 1);
  }
  const auto first = Collect();
  ASSERT_EQ(first.size(), 100u);
  const auto second = Collect();
  ASSERT_EQ(second.size(), 4u);
  std::map<std::u16string, std::vector<ULONG>> processes;
  for (const auto* reply : {&first, &second}) {
    for (const DioJornalRecord& r : *reply) processes[NameOf(r)].push_back(r.ProcessId);
  }
  // Grouping by name over both replies shows that no file was lost, doubled or given an incomplete
  // set of processes.
  ASSERT_EQ(processes.size(), 26u);
  for (const auto& [name, ids] : processes) EXPECT_EQ(ids, (std::vector<ULONG>{1, 2, 3, 4})) << std::string(name.begin(), name.end());
  EXPECT_TRUE(Collect().empty());
}

TEST_F(ChangeJournal, FilesNoPathNamesAreNeverReportedAndTheirActivityGoes) {
  struct Case {
    const char* name;
    USHORT volumeHint;
    ULONG serial;
    size_t nameLength;  // characters after the backslash
    size_t records;
  };
  // The record's name field is 520 bytes, or 260 characters. "G:", the backslash and 256
  // characters make 259 and leave room for the final zero; one more character does not.
  const Case cases[] = {
      {"longest name", hint, kSerial, 256, 1},
      {"name one too long", hint, kSerial, 257, 0},
      {"volume without drive letter", letterlessHint, kLetterlessSerial, 4, 0},
      {"volume not in the table", 0x0105, 0x12345678, 4, 0},
  };
  ULONG hash = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string name = u"\\" + std::u16string(c.nameLength, u'N');
    CFileEntry* e = NewFileOn(c.volumeHint, c.serial, name, ++hash);
    Register(e, FE_OP_READ_FROM_SOURCE, 10, 1);
    const auto records = Collect();
    ASSERT_EQ(records.size(), c.records);
    if (c.records != 0) {
      EXPECT_EQ(NameOf(records[0]), u"G:" + name);
      EXPECT_EQ(NameOf(records[0]).size(), 259u);
    }
    // A second round on the same entry shows that the first activity was used up even where no
    // record came out.
    Register(e, FE_OP_READ_FROM_SOURCE, 10, 1);
    const auto next = Collect();
    ASSERT_EQ(next.size(), c.records);
    if (c.records != 0) {
      EXPECT_EQ(next[0].ReadCount, 1u);  // the dropped reads never come back
    }
  }
}

TEST_F(ChangeJournal, AClosedFileIsReportedOnceAndLeavesTheJournal) {
  CFileEntry* e = NewFile(u"\\ONCE.TXT", 5);
  Register(e, FE_OP_READ_FROM_SOURCE, 300, 9);
  e->SetState(FE_CONTEXT_REMOVED);
  // One reference is the test's own, the other is held by the journal from the request until the
  // file leaves its slot.
  ASSERT_EQ(e->References(), 2);
  const auto records = Collect();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].ReadBytes, 300u);
  EXPECT_EQ(e->References(), 1);
  EXPECT_FALSE(e->HasState(FE_IN_JOURNAL));

  // A read still completing on the closed file brings it back rather than being lost.
  Register(e, FE_OP_READ_FROM_SOURCE, 7, 9);
  // The entry is still alive through the test's own reference, so the journal can take it in again
  // as if it were new.
  const auto late = Collect();
  ASSERT_EQ(late.size(), 1u);
  EXPECT_EQ(late[0].ReadBytes, 7u);
  EXPECT_EQ(e->References(), 1);
}

TEST_F(ChangeJournal, AReopenedFileContinuesInItsSlotWithTheOlderEntrysActivity) {
  struct Case {
    const char* name;
    std::u16string newName;
    LONGLONG newSize;
    size_t records;
    ULONG flags;  // of the new entry's record
  };
  // All three share hash 77 with the closed older entry. The first two merge into one record of
  // 100 + 50 bytes; in the second the size went from 4096 to 8192, which adds the change flag 0x1.
  // A different name must not merge, so it gives two records.
  const Case cases[] = {
      {"same file", u"\\SAME.TXT", 4096, 1, 0x4},
      {"same file, changed meanwhile", u"\\SAME.TXT", 8192, 1, 0x5},
      {"other file with the same hash", u"\\OTHER.TXT", 4096, 2, 0x4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CFileEntry* older = NewFile(u"\\SAME.TXT", 77, 1, 4096);
    Register(older, FE_OP_READ_FROM_SOURCE, 100, 5);
    older->SetState(FE_CONTEXT_REMOVED);
    CFileEntry* newer = NewFile(c.newName, 77, 1, c.newSize);
    *newer->StartPageSlot(0) = 3;  // served from a cache until a change is noted
    newer->StoreCacheKey(0, 0x99, false);
    Register(newer, FE_OP_READ_FROM_SOURCE, 50, 6);
    auto records = Collect();
    if (c.records == 2) {
      // The closed older file leaves its slot to the last one, which waits for the next collection.
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].ReadBytes, 100u);
      // The record is appended so that back() is the newer file's in every case; at(0) throws if
      // the second collection is empty.
      records.push_back(Collect().at(0));
    }
    ASSERT_EQ(records.size(), c.records);
    const DioJornalRecord& last = records.back();
    EXPECT_EQ(last.ProcessId, 6u);
    EXPECT_EQ(last.Flags, c.flags);
    if (c.records == 1) {
      EXPECT_EQ(last.ReadCount, 2u);
      EXPECT_EQ(last.ReadBytes, 150u);
      // The merge gave back the journal's reference to the older entry, leaving only the test's.
      EXPECT_EQ(older->References(), 1);
      EXPECT_FALSE(older->HasState(FE_IN_JOURNAL));
    } else {
      EXPECT_EQ(last.ReadBytes, 50u);
    }
    // A noted change also ends serving from the cache; without one the newer entry keeps its
    // position.
    EXPECT_EQ(newer->IsCached(), (c.flags & 0x1) == 0);
    // The next case uses the same hash again, so this entry must leave the journal first.
    newer->SetState(FE_CONTEXT_REMOVED);
    Collect();  // lets both go
  }
}

TEST_F(ChangeJournal, AFullJournalGivesTheSlotOfTheFileThatMattersLeast) {
  struct Case {
    const char* name;
    // Index of the file expected to lose its slot.
    ULONG victim;
    std::function<void(std::vector<CFileEntry*>&)> shape;
  };
  auto cached = [](CFileEntry* e) {
    *e->StartPageSlot(0) = 1;
    e->StoreCacheKey(0, 0x42, false);
  };
  const Case cases[] = {
      {"a closed file without pending activity", 7,
       [](std::vector<CFileEntry*>& f) {
         f[3]->SetState(FE_CONTEXT_REMOVED);  // closed but with activity, and the fewest bytes
         f[3]->TakeReads();
         f[7]->SetState(FE_CONTEXT_REMOVED);
         // File 7 keeps its 1000 bytes but has no operations left to report. It must go before
         // file 3, which has read less but would lose an unreported event.
         f[7]->TakeOperations();
       }},
      {"the least read of the closed or uncached files", 21,
       [&](std::vector<CFileEntry*>& f) {
         for (CFileEntry* e : f) cached(e);
         *f[20]->StartPageSlot(0) = 0;  // caching stopped
         // Totals are now 1500 bytes for file 20, which is uncached, and 1300 for file 21, which
         // is closed. File 21 has the least of these two; file 22 has none at all but is open and
         // cached.
         f[20]->AddReads(1, 500);
         f[21]->SetState(FE_CONTEXT_REMOVED);
         f[21]->AddReads(1, 300);
         f[22]->TakeReads();  // cached and never read: kept
       }},
      {"the least read of all", 30,
       [&](std::vector<CFileEntry*>& f) {
         for (CFileEntry* e : f) cached(e);
         f[30]->TakeReads();
         // With every file open and cached, only the bytes count: 2 here against 1000 for the
         // others.
         f[30]->AddReads(1, 2);
       }},
  };
  ULONG hash = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CFileEntry*> files;
    for (ULONG i = 0; i < JOURNAL_SLOTS; ++i) {
      // The character starts at i + 1 so that no name contains a zero, and the hash grows across
      // the cases so that no file is taken for a reopened one.
      files.push_back(NewFile(u"\\" + std::u16string(c.name, c.name + 1) + u"\\" + std::u16string(1, char16_t(i + 1)),
                              ++hash));
      Register(files.back(), FE_OP_READ_FROM_SOURCE, 1000, 1);
      if (i % 1024 == 1023) Drain();  // never more messages than the ring holds
    }
    Drain();
    c.shape(files);
    CFileEntry* newcomer = NewFile(u"\\NEW", ++hash);
    Register(newcomer, 0x100000);
    Drain();
    // One reference is the test's and one the slot's, so the newcomer did get in.
    EXPECT_EQ(newcomer->References(), 2);
    for (ULONG i = 0; i < JOURNAL_SLOTS; ++i) {
      const bool gone = i == c.victim;
      // Exactly one file may go: every other one must keep both its state and the journal's
      // reference.
      EXPECT_EQ(files[i]->HasState(FE_IN_JOURNAL), !gone) << i;
      EXPECT_EQ(files[i]->References(), gone ? 1 : 2) << i;
    }
    // A fresh journal for the next case.
    journal = std::make_unique<CChangeJournal>(volumes, kept, cache);
    ASSERT_TRUE(journal->Initialize());
  }
}

TEST_F(ChangeJournal, CachesServeOnlyWhileTheJournalWasCollectedInTheLastTenMinutes) {
  // Each file taken in tells the cache manager how many whole ten-minute periods passed without a collection.
  ULONG hash = 0;
  // Takes in a new file each time, because a file already in the journal would not be taken in
  // again, and returns the newest period count the cache manager was told.
  auto takeIn = [&] {
    ++hash;
    Register(NewFile(u"\\T" + std::u16string(1, char16_t(u'A' + hash)), hash), 0x100000);
    Drain();
    return cache.IdlePeriods(1).back();
  };
  EXPECT_EQ(takeIn(), 0u);
  // Time stops just short of one period, then passes it by the same amount, so the count goes from
  // 0 to 1. It runs from the last collection: had the take-in between restarted it, the second
  // answer would still be 0.
  clock.Advance(JOURNAL_IDLE_PERIOD - 10'000'000);
  EXPECT_EQ(takeIn(), 0u);
  clock.Advance(20'000'000);
  EXPECT_EQ(takeIn(), 1u);
  // Two periods and a little have passed since the start, and only whole ones count.
  clock.Advance(JOURNAL_IDLE_PERIOD);
  EXPECT_EQ(takeIn(), 2u);
  Collect();
  EXPECT_EQ(cache.IdlePeriods(1).back(), 0u);  // the collection itself
  // The same two steps as at the start show that the collection began the count anew.
  clock.Advance(JOURNAL_IDLE_PERIOD - 10'000'000);
  EXPECT_EQ(takeIn(), 0u);
  clock.Advance(20'000'000);
  EXPECT_EQ(takeIn(), 1u);
}

TEST_F(ChangeJournal, VerifyAsksTheCacheManagerAboutEveryOpenFile) {
  CFileEntry* open = NewFile(u"\\OPEN", 1);
  CFileEntry* closed = NewFile(u"\\CLOSED", 2);
  Register(open, 0x100000);
  Register(closed, 0x100000);
  closed->SetState(FE_CONTEXT_REMOVED);
  // Cleared so that the check below proves the verification set it.
  open->ClearState(FE_LOOKUP_POSITIONS);
  // The text is compared whole, so earlier traces have to go.
  debugger.Clear();
  Drain();
  // Both files are in the journal, but the closed one is passed over.
  EXPECT_EQ(cache.compared, std::vector<CFileEntry*>{open});
  EXPECT_TRUE(open->HasState(FE_LOOKUP_POSITIONS));
  EXPECT_EQ(debugger.All(), "zvdrv: CChangeJournal:OnVerifyCache: Start cache verify...\n"
                            "zvdrv: CChangeJournal:OnVerifyCache: End cache verify\n");
}

TEST_F(ChangeJournal, AboveApcLevelACollectionIsRefused) {
  auto reply = std::make_unique<DioJornal>();
  {
    zvnt::ScopedIrql dispatch(DISPATCH_LEVEL);
    EXPECT_EQ(journal->GetData(*reply), STATUS_INVALID_LEVEL);
  }
  EXPECT_EQ(debugger.All(), "zvdrv: CChangeJournal:GetData: Too high IRQL\n");
  // The refusal comes before the cache manager is told anything, so a refused call does not count
  // as a collection.
  EXPECT_TRUE(cache.idlePeriods.empty());
}

TEST_F(ChangeJournal, MessagesThatCannotBeHadOrQueuedLoseOnlyTheirOwnEvent) {
  CFileEntry* e = NewFile(u"\\E", 1);
  zvnt::FailNthPoolAllocation(1, zvnt::PoolTag("zvje"));
  // RequestAdd is called directly here, so the test sets and clears the state itself.
  e->SetState(FE_IN_JOURNAL);
  EXPECT_FALSE(journal->RequestAdd(e));
  e->ClearState(FE_IN_JOURNAL);
  // The failed request gave back the reference it would have held for its message.
  EXPECT_EQ(e->References(), 1);
  EXPECT_EQ(Count("CChangeJournal:RequestAdd: Cannot allocate CJornalEntry"), 1);

  // A full ring: the journal's thread is kept busy while 4096 messages wait.
  CFileEntry* held = NewFile(u"\\HELD", 2);
  // Verification asks only about open files in the journal; without this one the thread would
  // never reach the comparison where it is held.
  Register(held, 0x100000);
  // Set before the request, or the thread could be through the comparison already.
  cache.Hold();
  journal->RequestCacheVerify();
  // From here the thread has taken the verify message out of the ring and is stuck, so all places
  // are free and none will be emptied.
  ASSERT_TRUE(cache.WaitUntilComparing());
  for (ULONG i = 0; i < JOURNAL_SLOTS; ++i) ASSERT_TRUE(journal->RequestAdd(e));
  EXPECT_FALSE(journal->RequestAdd(e));
  // Each waiting message holds one reference, 1 + 4096 in all; the refused one left none behind.
  EXPECT_EQ(e->References(), 1 + LONG(JOURNAL_SLOTS));
  EXPECT_TRUE(Collect().empty());  // nothing could be queued: no wait
  EXPECT_EQ(Count("CChangeJournal:GetData: Timeout collecting journal entries"), 1);
  cache.Release();
  // The thread works through the waiting messages on its own time, so the test polls until only
  // its own reference and the slot's remain, with a deadline in case it never gets there.
  for (auto until = std::chrono::steady_clock::now() + zv::test::kJournalPatience;
       e->References() != 2 && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(e->References(), 2);  // every take-in handled; the slot holds one
  // The entry already has a slot from the direct requests, which did not set this state.
  e->SetState(FE_IN_JOURNAL);
  Register(e, FE_OP_READ_FROM_SOURCE, 5, 3);
  const auto records = Collect();
  // The held file was taken in first and its write is still unreported, so it comes first; the
  // many requests for the other file gave it one slot and one record.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(NameOf(records[1]), u"G:\\E");
  EXPECT_EQ(e->References(), 2);
}

class ChangeJournalStart : public zv::test::DriverFixture {};

TEST_F(ChangeJournalStart, EveryFailedAllocationLeavesNothingBehind) {
  zv::test::FakeKeptProcesses kept;
  zv::test::FakeCacheLink cache;
  CVolumeInfo volumes;
  zvnt::PoolSnapshot before;
  // Fails the first allocation, then the second, and so on, until a start needs fewer than n and
  // succeeds. That covers each allocation without the test knowing how many there are.
  for (ULONG n = 1;; ++n) {
    SCOPED_TRACE(n);
    // Ends the loop should a start never succeed.
    ASSERT_LT(n, 20u);
    const ULONGLONG failures = zvnt::PoolFailuresInjected();
    zvnt::FailNthPoolAllocation(n, ZV_POOL_TAG);
    bool started = false;
    {
      CChangeJournal journal(volumes, kept, cache);
      started = journal.Initialize();
      // Read before the failure is cleared and compared with the earlier total, because n may lie
      // beyond the last allocation.
      const bool failed = zvnt::PoolFailuresInjected() != failures;
      // A failure that was not reached would otherwise hit some later allocation.
      zvnt::ClearPoolFailure();
      // The start must fail exactly when an allocation did, so no failure goes unnoticed.
      EXPECT_NE(started, failed);
    }
    // Compared after the journal's scope has ended, so its destructor has run both for a complete
    // start and for one that stopped halfway.
    EXPECT_EQ(before.Describe(), "");
    if (started) break;
  }
}

}  // namespace
