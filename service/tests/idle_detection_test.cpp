// The idle test over fixture /proc files, a controlled tick count and input, and the real named event and
// build record.
#include "service/idle_detection.h"

#include "common/data_folder.h"
#include "common/handle_holder.h"
#include "platform/win32/proc_samples.h"
#include "platform/win32/sync_api.h"
#include "testsupport/child_process.h"
#include "testsupport/display_env.h"
#include "testsupport/firmware_map_fixture.h"
#include "testsupport/private_root.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

using zv::CIdleDetection;

class IdleTest : public ::testing::Test {
 protected:
  // Gives the detector a readable counter file from the start; a test that wants it unreadable
  // removes it.
  IdleTest() { Processor(0, 0); }

  // The processor's cumulative idle and total ticks.
  void Processor(unsigned idle, unsigned total) {
    // The fourth number of the cpu line is idle time, and the rest of the total goes into the
    // first. Processor(1080, 5100) writes 4020 and 1080, which add up to 5100 again. The idle
    // count must not exceed the total, as the unsigned difference would wrap.
    zvtest::WriteFile(m_proc / "stat", "cpu  " + std::to_string(total - idle) + " 0 0 " + std::to_string(idle) +
                                           " 0 0 0 0 0 0\n");
  }
  void MinIdleValue(int value) {
    // The private root may not hold the data folder yet, and the file cannot be written without
    // it.
    std::filesystem::create_directories(zv::DataFolderPath());
    zvtest::WriteFile(zv::DataFilePath("settings.ini"), "[Zenvaro]\nMinIdleValue=" + std::to_string(value) + "\n");
  }
  // A detector whose clock and input this test sets; without input, the platform's own answer.
  std::unique_ptr<CIdleDetection> Detector(bool fakeInput = true) {
    zv::IdleSystem system;
    // Reads the member at each call, so a test can move m_now under a detector that already
    // exists. The detector must not outlive the fixture.
    system.tickCount = [this] { return m_now; };
    if (fakeInput) {
      system.getLastInputInfo = [this](LASTINPUTINFO* info) {
        // The Windows call requires the caller to fill in cbSize. A detector that left it out
        // would get a failure here, as if there were no input time.
        if (info->cbSize != sizeof(LASTINPUTINFO)) return FALSE;
        if (m_input) info->dwTime = *m_input;
        return m_input ? TRUE : FALSE;
      };
    }
    return std::make_unique<CIdleDetection>(system);
  }

  zvtest::PrivateRoot m_root;
  zvtest::TempDir m_proc{"proc"};
  // Declared after m_proc because it takes that folder's path; destruction runs the other way, so
  // the redirection ends before the folder goes.
  zv::win32::ScopedProcFolder m_folder{m_proc.path()};
  DWORD m_now = 50000000;
  // With m_now at 50000000 this input is almost 14 hours old, so input does not make the machine
  // busy unless a test changes one of them.
  std::optional<DWORD> m_input = 1000;  // nullopt: the system has no input time
};

// The age is the 32-bit unsigned difference of the ticks, which stays right across the wrap:
// 0x00000800 - 0xFFFFD000 is 0x3800, or 14336 ms, and counts as idle. The limit itself is still
// busy: 10000 ms is not idle, 10001 ms is.
TEST_F(IdleTest, InputWithinTenSecondsIsBusyAcrossTheWrap) {
  const struct {
    const char* what;
    DWORD input;
    DWORD now;
    bool idle;
  } cases[] = {
      {"input just now", 40000000, 40000000, false},
      {"10 s ago", 40000000, 40010000, false},
      {"10.001 s ago", 40000000, 40010001, true},
      {"an hour ago", 40000000, 43600000, true},
      {"2 s ago, both before the wrap", 0xFFFFF000, 0xFFFFF800, false},
      {"6 s ago, across the wrap", 0xFFFFF000, 0x00000800, false},
      {"14 s ago, across the wrap", 0xFFFFD000, 0x00000800, true},
      {"9.9 s after the wrap, input at the wrap", 0xFFFFFFFF, 9900, false},
  };
  auto idle = Detector();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    m_input = c.input;
    m_now = c.now;
    EXPECT_EQ(idle->IsMachineIdle(true), c.idle);
  }
}

TEST_F(IdleTest, WithoutSystemInputTheRecordsTickDecides) {
  m_input = std::nullopt;
  const zvtest::DisplayEnv noDisplay("");
  for (const bool fakeInput : {true, false}) {  // false: the platform, which reports no input without a display
    SCOPED_TRACE(fakeInput ? "input call fails" : "platform");
    auto idle = Detector(fakeInput);
    zv::CCacheBuilderStat panel([this] { return m_now; });
    panel.UpdateLastInput(m_now - 3000);
    EXPECT_TRUE(idle->IsMachineIdle(true)) << "the detector's first look clears what was written before";

    panel.UpdateLastInput(m_now - 3000);
    EXPECT_FALSE(idle->IsMachineIdle(true));
    // With the 3000 ms from before, the input is now 10001 ms old, the first age that counts as
    // idle.
    m_now += 7001;
    EXPECT_TRUE(idle->IsMachineIdle(true));
    panel.UpdateLastInput(m_now);
    EXPECT_FALSE(idle->IsMachineIdle(true));
    m_now += 20000;
  }

  // An input time of 0 from the system counts as none.
  m_input = 0;
  auto idle = Detector();
  zv::CCacheBuilderStat panel([this] { return m_now; });
  EXPECT_TRUE(idle->IsMachineIdle(true));
  panel.UpdateLastInput(m_now);
  // Tells the two readings of 0 apart: taken as a real time it would be more than 13 hours old and
  // give idle, so busy can only come from the tick in the record.
  EXPECT_FALSE(idle->IsMachineIdle(true));
}

TEST_F(IdleTest, TheNonIdleEventOfAnotherProgramForcesBusy) {
  auto idle = Detector();
  Processor(0, 0);
  EXPECT_TRUE(idle->IsMachineIdle(false));  // makes the event; one processor sample says idle
  // Both counters rise by 100, so the whole interval was idle. The same holds for the step after
  // the peer ran, which leaves the event as the only reason for busy.
  Processor(100, 100);
  EXPECT_TRUE(idle->IsMachineIdle(false));

  zvtest::ChildProcess peer(ZV_BUILD_RECORD_PEER, {"set-non-idle"});
  ASSERT_EQ(peer.Wait(std::chrono::seconds(30)), 0);
  Processor(200, 200);
  EXPECT_FALSE(idle->IsMachineIdle(true));
  // The second look still finds the event set, so looking at it does not use it up; it takes the
  // ResetEvent below to end the busy state.
  EXPECT_FALSE(idle->IsMachineIdle(false));

  zv::HandleHolder event;
  event.Set(OpenEventW(EVENT_ALL_ACCESS, FALSE, zv::NON_IDLE_EVENT_NAME));
  ASSERT_TRUE(event);
  ResetEvent(event.Get());
  EXPECT_TRUE(idle->IsMachineIdle(true));
}

TEST_F(IdleTest, WithoutTheNonIdleEventTheMachineIsBusy) {
  zv::HandleHolder squatter;  // a mutex of the event's name keeps the event from being made
  squatter.Set(CreateMutexW(nullptr, FALSE, zv::NON_IDLE_EVENT_NAME));
  ASSERT_TRUE(squatter);
  auto idle = Detector();
  EXPECT_FALSE(idle->IsMachineIdle(true));
  // Closing the only handle frees the name, so an event could be made now. The detector still says
  // busy because it does not try again.
  squatter.Close();
  EXPECT_FALSE(idle->IsMachineIdle(true)) << "made once, on the first call";
}

TEST_F(IdleTest, ProcessorIdleTimeAgainstTheThreshold) {
  const struct {
    const char* what;
    int minIdleValue;  // 0: no setting
    unsigned idlePercent;
    bool inputOnly;
    bool idle;
  } cases[] = {
      {"80 percent idle with the default threshold", 0, 80, false, false},
      {"81 percent idle with the default threshold", 0, 81, false, true},
      {"input only ignores the processor", 0, 20, true, true},
      {"a threshold of 50 from settings.ini, 51 percent", 50, 51, false, true},
      {"a threshold of 50 from settings.ini, 50 percent", 50, 50, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Removing the file in the other case keeps a threshold from an earlier row from leaking into
    // one that expects the default.
    if (c.minIdleValue) MinIdleValue(c.minIdleValue);
    else std::filesystem::remove(zv::DataFilePath("settings.ini"));
    auto idle = Detector();
    Processor(1000, 5000);
    EXPECT_TRUE(idle->IsMachineIdle(c.inputOnly)) << "a single sample counts as idle";
    // The share is taken between the two samples: idle rises by idlePercent while the total rises
    // by 100. At 80 the share equals the default threshold and is not enough; 81 is.
    Processor(1000 + c.idlePercent, 5100);
    EXPECT_EQ(idle->IsMachineIdle(c.inputOnly), c.idle);
  }
}

TEST_F(IdleTest, AProcessorCounterThatCannotBeReadCountsAsIdle) {
  std::filesystem::remove(m_proc / "stat");
  auto idle = Detector();
  EXPECT_TRUE(idle->IsProcessorIdle());
  // Asked twice because a second look is the first that could compare two samples; it must not
  // turn busy when both reads failed.
  EXPECT_TRUE(idle->IsProcessorIdle());
  EXPECT_TRUE(idle->IsMachineIdle(false));
}

}  // namespace
