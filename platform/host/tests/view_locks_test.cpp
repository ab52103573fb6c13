// The lock table of a view: what each owner holds after record locks split, merge and change type, which
// requests conflict, how waiters are granted, and that the exact ranges it reports taken and given up always
// describe what is held (each range given up was taken before, in the same open, owner and type).
#include "platform/host/view_locks.h"

#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <vector>

namespace zvtest {
namespace {

using zv::HeldLock;
using zv::kLockToEnd;
using zv::LockChange;
using zv::LockKind;
using zv::LockOutcome;
using zv::LockRequest;
using zv::LockWaiter;
using zv::ViewLocks;

constexpr std::uint64_t kFile = 7;
constexpr std::uint64_t kA = 0xA0000000Aull;
constexpr std::uint64_t kB = 0xB0000000Bull;
// Nothing lies at these addresses. They are identities to store and compare, so the lock table
// must not look through the pointer.
const auto* const kOpenA = reinterpret_cast<const zv::ViewHandle*>(0x100);
const auto* const kOpenB = reinterpret_cast<const zv::ViewHandle*>(0x200);

// {owner, start, end, exclusive}
using Range = std::tuple<std::uint64_t, std::int64_t, std::int64_t, bool>;

// Builds a byte-range request with both ends inclusive. 'U' sets Unlock, 'W' sets Exclusive, and
// any other letter gives a shared lock. The pid is the owner's low byte, 10 for kA and 11 for kB,
// so a reported conflict can be traced to its holder.
LockRequest Record(std::uint64_t owner, std::int64_t start, std::int64_t end, char type,
                   const zv::ViewHandle* open = kOpenA) {
  LockRequest r;
  r.File = kFile;
  r.Unlock = type == 'U';
  r.Lock = HeldLock{LockKind::Record, owner, open, start, end, type == 'W', static_cast<std::uint32_t>(owner & 0xFF)};
  return r;
}

// The open has no default here, because it decides which locks ReleaseOpen gives up. The range is
// fixed at the whole file and the pid stays 0.
LockRequest WholeFile(std::uint64_t owner, char type, const zv::ViewHandle* open) {
  LockRequest r;
  r.File = kFile;
  r.Unlock = type == 'U';
  r.Lock = HeldLock{LockKind::WholeFile, owner, open, 0, kLockToEnd, type == 'W', 0};
  return r;
}

// What the volume holds when told each change in order; a range given up that it does not hold fails the test.
class Volume {
 public:
  // Replays the changes in the order given and matches ranges exactly. After 0-99 was taken,
  // giving up 40-59 finds no key and fails: the table has to give up 0-99 and take what remains,
  // such as 0-39 and 60-99.
  void Tell(const LockOutcome& outcome) {
    for (const LockChange& c : outcome.Changes) {
      const auto key = std::make_tuple(c.Lock.Owner, c.Lock.Open, c.Lock.Start, c.Lock.End, c.Lock.Exclusive);
      if (c.Taken) {
        EXPECT_TRUE(m_held.insert(key).second) << "taken twice: " << c.Lock.Start << "-" << c.Lock.End;
      } else {
        EXPECT_EQ(m_held.erase(key), 1u) << "given up but never taken: " << c.Lock.Start << "-" << c.Lock.End;
      }
    }
  }
  // Leaves out the open, so one range held through two opens shows once, and the expectations need
  // not say which open a merged range ended up under.
  std::set<Range> Held() const {
    std::set<Range> ranges;
    for (const auto& [owner, open, start, end, exclusive] : m_held) ranges.insert({owner, start, end, exclusive});
    return ranges;
  }

 private:
  std::set<std::tuple<std::uint64_t, const zv::ViewHandle*, std::int64_t, std::int64_t, bool>> m_held;
};

TEST(ViewLocks, RecordLocksSplitMergeAndChangeTypeWithinTheirOwner) {
  struct Step {
    std::int64_t start, end;
    char type;  // R, W or U
    const zv::ViewHandle* open = kOpenA;
  };
  const struct Case {
    const char* what;
    std::vector<Step> steps;
    std::set<Range> held;
  } cases[] = {
      {"an unlock in the middle splits", {{0, 99, 'W'}, {40, 59, 'U'}}, {{kA, 0, 39, true}, {kA, 60, 99, true}}},
      {"touching locks of one type merge", {{0, 9, 'R'}, {10, 19, 'R'}}, {{kA, 0, 19, false}}},
      {"touching locks of two types stay apart", {{0, 9, 'R'}, {10, 19, 'W'}}, {{kA, 0, 9, false}, {kA, 10, 19, true}}},
      {"an upgrade in the middle", {{0, 99, 'R'}, {40, 59, 'W'}},
       {{kA, 0, 39, false}, {kA, 40, 59, true}, {kA, 60, 99, false}}},
      {"a downgrade of the whole", {{0, 99, 'W'}, {0, 99, 'R'}}, {{kA, 0, 99, false}}},
      {"a lock bridging two merges all three", {{0, 9, 'W'}, {20, 29, 'W'}, {5, 24, 'W'}}, {{kA, 0, 29, true}}},
      {"to the end of the file, cut back", {{10, kLockToEnd, 'W'}, {50, kLockToEnd, 'U'}}, {{kA, 10, 49, true}}},
      {"taken again through another open", {{0, 9, 'W'}, {0, 9, 'W', kOpenB}}, {{kA, 0, 9, true}}},
      {"merged across opens", {{0, 9, 'W'}, {10, 19, 'W', kOpenB}}, {{kA, 0, 19, true}}},
      {"unlocking what is not held", {{0, 9, 'R'}, {20, 29, 'U'}}, {{kA, 0, 9, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViewLocks locks;
    Volume volume;
    for (const Step& s : c.steps) {
      // A fresh outcome for each step: Set adds to the one it is handed, so a reused one would
      // replay earlier changes to the volume.
      LockOutcome outcome;
      EXPECT_EQ(locks.Set(Record(kA, s.start, s.end, s.type, s.open), nullptr, &outcome), ViewLocks::Result::Granted);
      volume.Tell(outcome);
    }
    EXPECT_EQ(volume.Held(), c.held);
    LockOutcome outcome;
    // Names no open, so ranges taken through kOpenB must go as well.
    locks.ReleaseOwner(kFile, kA, &outcome);
    volume.Tell(outcome);
    EXPECT_TRUE(volume.Held().empty()) << "a close gives up all of it";
  }
}

// Every held lock here belongs to kA. Ends are inclusive: a held 0-99 clashes with a request from
// 99, which shares that byte, but not with one from 100.
TEST(ViewLocks, OnlyAnotherOwnersOverlappingLockOfTheSameKindConflicts) {
  const struct Case {
    const char* what;
    LockRequest held, asked;
    bool conflicts;
  } cases[] = {
      {"read over read", Record(kA, 0, 99, 'R'), Record(kB, 50, 59, 'R'), false},
      {"write over read", Record(kA, 0, 99, 'R'), Record(kB, 50, 59, 'W'), true},
      {"read over write", Record(kA, 0, 99, 'W'), Record(kB, 99, 120, 'R'), true},
      {"the next byte", Record(kA, 0, 99, 'W'), Record(kB, 100, 120, 'W'), false},
      {"the owner's own lock", Record(kA, 0, 99, 'W'), Record(kA, 0, 99, 'W'), false},
      {"to the end of the file", Record(kA, 1000, kLockToEnd, 'W'), Record(kB, 1 << 30, 1 << 30, 'R'), true},
      {"an unlock never", Record(kA, 0, 99, 'W'), Record(kB, 0, 99, 'U'), false},
      {"a whole-file lock over a record lock", Record(kA, 0, 99, 'W'), WholeFile(kB, 'W', kOpenB), false},
      {"two whole-file locks, one exclusive", WholeFile(kA, 'R', kOpenA), WholeFile(kB, 'W', kOpenB), true},
      {"two shared whole-file locks", WholeFile(kA, 'R', kOpenA), WholeFile(kB, 'R', kOpenB), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ViewLocks locks;
    LockOutcome outcome;
    ASSERT_EQ(locks.Set(c.held, nullptr, &outcome), ViewLocks::Result::Granted);
    // Asked before the second Set, which changes the table when granted. The answer must be the
    // held lock whole, not the overlap: 50-59 asked against 0-99 reports 0 to 99.
    const auto conflict = locks.Conflict(c.asked);
    ASSERT_EQ(conflict.has_value(), c.conflicts);
    if (conflict) {
      EXPECT_EQ(conflict->Owner, kA);
      EXPECT_EQ(conflict->Pid, c.held.Lock.Pid) << "the holder is named";
      EXPECT_EQ(conflict->Start, c.held.Lock.Start);
      EXPECT_EQ(conflict->End, c.held.Lock.End);
    }
    LockOutcome second;
    const auto expected = c.conflicts ? ViewLocks::Result::Conflict : ViewLocks::Result::Granted;
    EXPECT_EQ(locks.Set(c.asked, nullptr, &second), expected);
  }
}

TEST(ViewLocks, WaitersAreGrantedWhenWhatKeptThemOutGoes) {
  ViewLocks locks;
  Volume volume;
  LockOutcome outcome;
  ASSERT_EQ(locks.Set(Record(kA, 0, 99, 'R'), nullptr, &outcome), ViewLocks::Result::Granted);
  // A grant hands back the waiter's own address, so both must stay in place while queued. Their
  // ranges do not overlap, so each waits for kA's read lock alone.
  LockWaiter writer{Record(kB, 10, 19, 'W', kOpenB)};
  LockWaiter cancelled{Record(kB, 50, 59, 'W', kOpenB)};
  EXPECT_EQ(locks.Set(writer.Request, &writer, &outcome), ViewLocks::Result::Queued);
  EXPECT_EQ(locks.Set(cancelled.Request, &cancelled, &outcome), ViewLocks::Result::Queued);
  // The outcome has gathered all three Set calls. A queued request must not appear in it as taken,
  // or its later grant would count as taken twice.
  volume.Tell(outcome);
  EXPECT_TRUE(outcome.Granted.empty());
  EXPECT_TRUE(locks.Cancel(&cancelled));
  EXPECT_FALSE(locks.Cancel(&cancelled)) << "taken out once";

  LockOutcome partial;
  // Cuts kA's lock to 10-99, which still covers the writer's bytes.
  locks.Set(Record(kA, 0, 9, 'U'), nullptr, &partial);
  volume.Tell(partial);
  EXPECT_TRUE(partial.Granted.empty()) << "bytes 10-19 are still read-locked";

  LockOutcome closed;
  locks.ReleaseOwner(kFile, kA, &closed);
  volume.Tell(closed);
  // The cancelled waiter's bytes are free now too, so it would be listed here had Cancel left it
  // queued.
  ASSERT_EQ(closed.Granted, std::vector<LockWaiter*>{&writer});
  EXPECT_EQ(volume.Held(), (std::set<Range>{{kB, 10, 19, true}}));
  EXPECT_FALSE(locks.Cancel(&writer)) << "a granted waiter is no longer queued";
  EXPECT_TRUE(locks.TakeWaiters().empty());
}

TEST(ViewLocks, AWholeFileLockTakenAgainGivesUpTheOldOneFirstAndGoesWithItsOpen) {
  ViewLocks locks;
  Volume volume;
  LockOutcome outcome;
  ASSERT_EQ(locks.Set(WholeFile(kA, 'R', kOpenA), nullptr, &outcome), ViewLocks::Result::Granted);
  ASSERT_EQ(locks.Set(WholeFile(kB, 'R', kOpenB), nullptr, &outcome), ViewLocks::Result::Granted);
  // The change of type gives up kA's shared lock before trying the exclusive one, which kB's
  // shared lock then refuses. The call returns Conflict yet still adds a change that the volume
  // must be told.
  ASSERT_EQ(locks.Set(WholeFile(kA, 'W', kOpenA), nullptr, &outcome), ViewLocks::Result::Conflict);
  ASSERT_EQ(locks.Set(Record(kA, 0, 9, 'W', kOpenA), nullptr, &outcome), ViewLocks::Result::Granted);
  volume.Tell(outcome);
  EXPECT_EQ(volume.Held(), (std::set<Range>{{kB, 0, kLockToEnd, false}, {kA, 0, 9, true}}))
      << "the refused conversion lost the shared lock, as on a local file";

  LockWaiter upgrade{WholeFile(kB, 'W', kOpenB)};
  LockOutcome queued;
  // Without this shared lock kB would be the sole whole-file holder, and its upgrade would be
  // granted at once instead of queued.
  ASSERT_EQ(locks.Set(WholeFile(kA, 'R', kOpenA), nullptr, &queued), ViewLocks::Result::Granted);
  EXPECT_EQ(locks.Set(upgrade.Request, &upgrade, &queued), ViewLocks::Result::Queued);
  volume.Tell(queued);

  LockOutcome released;
  // Drops open A's whole-file and record locks, which lets the waiting upgrade through. Its
  // exclusive lock is reported in the same outcome.
  locks.ReleaseOpen(kOpenA, &released);
  volume.Tell(released);
  ASSERT_EQ(released.Granted, std::vector<LockWaiter*>{&upgrade});
  EXPECT_EQ(volume.Held(), (std::set<Range>{{kB, 0, kLockToEnd, true}})) << "both kinds went with open A";
}

}  // namespace
}  // namespace zvtest
