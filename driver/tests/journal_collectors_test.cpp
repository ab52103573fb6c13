// Collectors of the change journal against producers in other threads: nothing is lost or counted twice across
// collections, also with two collectors at once, and a collection that outlives its collector's wait is handed
// to the next collector.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

#include "driver/tests/journal_fixture.h"

namespace {

using zv::DioJornal;
using zv::DioJornalRecord;
using zv::test::JournalFixture;

struct Tally {
  ULONGLONG reads = 0;
  ULONGLONG bytes = 0;
  ULONGLONG writes = 0;  // records that noted other activity
  bool operator==(const Tally&) const = default;
};

class JournalCollectors : public JournalFixture, public ::testing::WithParamInterface<int> {};

TEST_P(JournalCollectors, ManyProducersLoseNothingAndCountNothingTwice) {
  constexpr ULONG kProducers = 4;
  constexpr ULONG kFilesEach = 40;  // more files than one reply holds
  constexpr ULONG kOperationsEach = 20000;
  constexpr ULONG kCollections = 400;  // producers go on until the collectors made this many
  constexpr ULONG kOperationsLimit = 20'000'000;
  const int collectors = GetParam();

  std::vector<std::vector<CFileEntry*>> files(kProducers);
  std::map<ULONGLONG, std::u16string> names;
  for (ULONG p = 0; p < kProducers; ++p) {
    for (ULONG f = 0; f < kFilesEach; ++f) {
      const ULONGLONG id = p * 1000 + f;
      std::u16string name = u"\\P" + std::u16string(1, char16_t(u'0' + p)) + u"\\F" + std::u16string(1, char16_t(u'A' + f));
      files[p].push_back(NewFile(name, ULONG(id % 7), id));  // few hashes: names decide
      names[id] = u"G:" + name;
    }
  }

  std::map<ULONGLONG, Tally> done;  // what the producers did, per file
  std::vector<std::map<ULONGLONG, Tally>> producerTallies(kProducers);
  std::atomic<ULONG> running{kProducers};
  std::atomic<ULONG> collections{0};
  std::vector<std::thread> producers;
  for (ULONG p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (ULONG i = 0; i < kOperationsLimit && (i < kOperationsEach || collections.load() < kCollections); ++i) {
        CFileEntry* e = files[p][(i * 7) % kFilesEach];
        Tally& t = producerTallies[p][e->FileId()];
        if (i % 50 == 0) {
          Register(e, 0x100000);
          ++t.writes;
        } else {
          const ULONG bytes = 1 + i % 13;
          Register(e, FE_OP_READ_FROM_SOURCE, bytes, p + 1);
          ++t.reads;
          t.bytes += bytes;
        }
      }
      --running;
    });
  }

  std::vector<std::map<ULONGLONG, Tally>> seen(collectors);
  std::vector<ULONGLONG> writeRecords(collectors, 0);
  auto take = [&](int c, const DioJornal& reply) {
    for (ULONG r = 0; r < reply.Count; ++r) {
      const DioJornalRecord& rec = reply.Records[r];
      const ULONGLONG id = rec.FileId;  // a copy: the packed field is not aligned
      ASSERT_EQ(names.count(id), 1u);
      EXPECT_EQ(std::u16string(rec.FullName), names[id]);
      Tally& t = seen[c][id];
      t.reads += rec.ReadCount;
      t.bytes += rec.ReadBytes;
      if (rec.Flags & zv::DIO_JR_OTHER_ACTIVITY) ++writeRecords[c];
    }
  };
  std::vector<std::thread> collecting;
  for (int c = 0; c < collectors; ++c) {
    collecting.emplace_back([&, c] {
      auto reply = std::make_unique<DioJornal>();
      while (running.load() != 0) {
        std::memset(reply.get(), 0, sizeof *reply);
        ASSERT_EQ(journal->GetData(*reply), STATUS_SUCCESS);
        take(c, *reply);
        ++collections;
      }
    });
  }
  for (auto& t : producers) t.join();
  for (auto& t : collecting) t.join();
  // What is left comes in full replies until one is short.
  auto reply = std::make_unique<DioJornal>();
  for (int round = 0; round < 10; ++round) {
    std::memset(reply.get(), 0, sizeof *reply);
    ASSERT_EQ(journal->GetData(*reply), STATUS_SUCCESS);
    take(0, *reply);
    if (reply->Count < zv::DIO_JORNAL_RECORDS) break;
  }

  for (const auto& t : producerTallies) {
    for (const auto& [id, tally] : t) {
      done[id].reads += tally.reads;
      done[id].bytes += tally.bytes;
    }
  }
  std::map<ULONGLONG, Tally> collected;
  for (const auto& s : seen) {
    for (const auto& [id, tally] : s) {
      collected[id].reads += tally.reads;
      collected[id].bytes += tally.bytes;
    }
  }
  std::erase_if(collected, [](const auto& kv) { return kv.second == Tally{}; });
  EXPECT_EQ(collected, done);
  ULONGLONG writes = 0;
  for (ULONGLONG w : writeRecords) writes += w;
  EXPECT_GE(writes, 1u);
  ULONGLONG writesDone = 0;
  for (const auto& t : producerTallies) {
    for (const auto& [id, tally] : t) writesDone += tally.writes;
  }
  EXPECT_LE(writes, writesDone);
}

INSTANTIATE_TEST_SUITE_P(OneOrTwoCollectors, JournalCollectors, ::testing::Values(1, 2),
                         [](const auto& info) { return info.param == 1 ? "OneCollector" : "TwoCollectors"; });

class LateCollection : public JournalFixture {};

TEST_F(LateCollection, ACollectionFinishedAfterTheWaitGoesToTheNextCollector) {
  CFileEntry* a = NewFile(u"\\A.TXT", 1, 10);
  CFileEntry* held = NewFile(u"\\HELD.TXT", 2, 20);
  Register(a, FE_OP_READ_FROM_SOURCE, 10, 100);
  Register(held, 0x100000);

  // The journal's thread is kept busy, so the first collector's wait runs out on the fake clock.
  cache.Hold();
  journal->RequestCacheVerify();
  ASSERT_TRUE(cache.WaitUntilComparing());
  auto first = std::make_unique<DioJornal>();
  std::atomic<bool> finished{false};
  std::thread collector([&] {
    EXPECT_EQ(journal->GetData(*first), STATUS_SUCCESS);
    finished = true;
  });
  for (int i = 0; i < 60'000 && !finished.load(); ++i) {
    clock.AdvanceMs(500);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  collector.join();
  EXPECT_EQ(first->Count, 0u);
  EXPECT_EQ(Count("CChangeJournal:GetData: Timeout collecting journal entries"), 1);

  // Activity until the thread gets to the collection belongs to it.
  Register(a, FE_OP_READ_FROM_SOURCE, 5, 100);
  cache.Release();
  const auto late = Collect();
  ASSERT_EQ(late.size(), 2u);
  EXPECT_EQ(ULONGLONG{late[0].FileId}, 10u);
  EXPECT_EQ(late[0].ReadCount, 2u);
  EXPECT_EQ(late[0].ReadBytes, 15u);
  EXPECT_EQ(ULONGLONG{late[1].FileId}, 20u);

  Register(a, FE_OP_READ_FROM_SOURCE, 7, 100);
  const auto next = Collect();
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].ReadBytes, 7u);
  EXPECT_TRUE(Collect().empty());
  EXPECT_EQ(Count("CChangeJournal:GetData: Timeout collecting journal entries"), 1);
}

}  // namespace
