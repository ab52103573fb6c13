/*
 * Runs the allocator from start to release against a fake system, so neither real events nor
 * gigabytes of memory are needed. Each row of the table sets up the fake, RunRamGulper runs once,
 * and the fake's counters and steps are compared with the row. The fake judges order as well as
 * totals: a block must be zeroed before the next commit or the exit wait, and no block may come
 * back before that wait.
 */
#include "speedcheck/ramgulp/ram_gulper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr ULONGLONG kMiB = 1024 * 1024;
constexpr ULONGLONG kPlenty = 1ULL << 40;

// Every commit hands out the same small buffer, with one marked byte per page, so the whole run of full-size
// blocks costs 1 MiB; the marks show whether each block was filled before the next one.
class FakeGulpSystem final : public zv::GulpSystem {
 public:
  // The events' state and the machine's memory, as a case sets them.
  bool startOpened = true;
  bool exitBeforeStart = false;
  int exitAfterBlocks = -1;  // -1: exit only when waited for
  ULONGLONG available = kPlenty;
  bool commitsFail = false;

  // What the allocator did.
  std::vector<std::string> steps;
  int committed = 0;
  int pauses = 0;
  int blocksLeftUnfilled = 0;
  int released = 0;
  int releasedBeforeExit = 0;
  ULONGLONG lowestAvailable = kPlenty;

  bool WaitForStart() override {
    steps.push_back("start");
    return startOpened;
  }
  bool ExitSet() override {
    // With exitAfterBlocks at 5 this is false while 0 to 4 blocks are committed and true from the
    // fifth on.
    return exitBeforeStart || (exitAfterBlocks >= 0 && committed >= exitAfterBlocks);
  }
  void WaitForExit() override {
    // The last block has no later commit to check it, so the check is made here.
    CheckLastBlockFilled();
    steps.push_back("exit");
    m_exitSeen = true;
  }
  ULONGLONG AvailableMemory() override { return available; }
  void* CommitBlock(SIZE_T size) override {
    EXPECT_EQ(size, zv::kGulpBlockSize);
    if (commitsFail) return nullptr;
    CheckLastBlockFilled();
    // Marks 256 bytes, one for each 4096-byte page of the 1 MiB buffer; zeroing the block must
    // wipe them all.
    for (std::size_t page = 0; page < m_block.size(); page += 4096) m_block[page] = 0x5A;
    m_handedOut = true;
    ++committed;
    // The value is unsigned, so a plain subtraction below zero would wrap to a huge amount of
    // memory.
    available = available > size ? available - size : 0;  // the kernel counts the touched pages
    lowestAvailable = std::min(lowestAvailable, available);
    return m_block.data();
  }
  void ReleaseBlock(void* block) override {
    EXPECT_EQ(block, m_block.data());
    ++released;
    // Only WaitForExit sets m_exitSeen, so a release after a mere ExitSet poll still counts as too
    // early.
    if (!m_exitSeen) ++releasedBeforeExit;
  }
  void PauseAfterFailure() override { ++pauses; }

 private:
  void CheckLastBlockFilled() {
    if (!m_handedOut) return;
    for (std::size_t page = 0; page < m_block.size(); page += 4096) {
      if (m_block[page] != 0) {
        ++blocksLeftUnfilled;
        break;
      }
    }
    // Cleared so that one block is not judged twice.
    m_handedOut = false;
  }

  std::vector<unsigned char> m_block = std::vector<unsigned char>(zv::kGulpBlockSize);
  bool m_handedOut = false;
  bool m_exitSeen = false;
};

struct GulpCase {
  const char* name;
  bool startOpened;
  bool exitBeforeStart;
  int exitAfterBlocks;
  ULONGLONG available;
  bool commitsFail;
  int blocks;
  int pauses;
};

// Found by GoogleTest through its name, so a failure prints the case name instead of the struct's
// bytes.
void PrintTo(const GulpCase& c, std::ostream* out) { *out << c.name; }

// Blocks and pauses share the 3024 attempts. With the margin plus 3 MiB, three commits leave
// exactly the margin, and the other 3021 attempts pause. One byte less and the third block would
// cut into the margin, which gives 2 and 3022. An exit ends the attempts early, so those rows do
// not add up to 3024.
const GulpCase kCases[] = {
    {"AllAttemptsWithPlentyOfMemory", true, false, -1, kPlenty, false, 3024, 0},
    {"CappedByAvailableMemory", true, false, -1, zv::kGulpMemoryMargin + 3 * kMiB, false, 3, 3021},
    {"CappedJustShortOfABlock", true, false, -1, zv::kGulpMemoryMargin + 3 * kMiB - 1, false, 2, 3022},
    {"NothingBelowTheMargin", true, false, -1, zv::kGulpMemoryMargin, false, 0, 3024},
    {"NothingWhenMemoryCannotBeRead", true, false, -1, 0, false, 0, 3024},
    {"EveryCommitFails", true, false, -1, kPlenty, true, 0, 3024},
    {"ExitDuringAllocation", true, false, 5, kPlenty, false, 5, 0},
    {"ExitBeforeStart", true, true, -1, kPlenty, false, 0, 0},
    {"EventsMissing", false, false, -1, kPlenty, false, 0, 0},
};

class RamGulperCases : public ::testing::TestWithParam<GulpCase> {};

TEST_P(RamGulperCases, TakesWhatItMayHoldsItUntilExitAndGivesItAllBack) {
  const GulpCase& c = GetParam();
  FakeGulpSystem system;
  system.startOpened = c.startOpened;
  system.exitBeforeStart = c.exitBeforeStart;
  system.exitAfterBlocks = c.exitAfterBlocks;
  system.available = c.available;
  system.commitsFail = c.commitsFail;

  EXPECT_EQ(zv::RunRamGulper(system), 0);

  EXPECT_EQ(system.committed, c.blocks);
  EXPECT_EQ(system.pauses, c.pauses);
  EXPECT_EQ(system.blocksLeftUnfilled, 0);
  EXPECT_EQ(system.released, c.blocks);
  EXPECT_EQ(system.releasedBeforeExit, 0);
  const std::vector<std::string> steps = c.startOpened ? std::vector<std::string>{"start", "exit"}
                                                       : std::vector<std::string>{"start"};
  EXPECT_EQ(system.steps, steps);
  // Rows with plenty of memory never come near the margin, and rows without blocks leave
  // lowestAvailable at its initial value.
  if (c.blocks > 0 && c.available < kPlenty) {
    EXPECT_GE(system.lowestAvailable, zv::kGulpMemoryMargin);
  }
}

// The names become part of the test names, so they must be unique and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, RamGulperCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
