#include "speedcheck/measure/measure_program.h"

#include "common/null_dacl_security_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/sync_api.h"
#include "service/idle_detection.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

namespace {

// The service stops and the machine is marked busy before the window's loop runs; afterwards the service
// starts again and the mark goes.
TEST(MeasureProgram, StopsTheServiceAroundTheWindowsLoopAndStartsItAgain) {
  std::vector<std::string> steps;
  const int result = zv::measure::RunMeasureProgram({
      [&] { steps.push_back("busy"); },
      [&] { steps.push_back("idle"); },
      [&] { steps.push_back("stop service"); },
      [&] { steps.push_back("start service"); },
      [&] {
        steps.push_back("loop");
        return 2;
      },
  });
  EXPECT_EQ(result, 2);
  const std::vector<std::string> expected = {"busy", "stop service", "loop", "start service", "idle"};
  EXPECT_EQ(steps, expected);
}

// The mark sets the service's event whether the service made it or not, and resets it when it goes.
TEST(MachineBusyMark, SetsTheNonIdleEventMadeByTheServiceOrMakesItAndResetsItWhenCleared) {
  for (const bool serviceMadeIt : {true, false}) {
    SCOPED_TRACE(serviceMadeIt);
    zvtest::PrivateRoot root;
    zv::NullDaclSecurityAttributes security;
    HANDLE service = serviceMadeIt ? ::CreateEventW(security.Get(), TRUE, FALSE, zv::NON_IDLE_EVENT_NAME) : nullptr;
    {
      zv::measure::MachineBusyMark mark;
      mark.Set();
      HANDLE seen = service ? service : ::OpenEventW(EVENT_ALL_ACCESS, FALSE, zv::NON_IDLE_EVENT_NAME);
      ASSERT_NE(seen, nullptr);
      EXPECT_EQ(::WaitForSingleObject(seen, 0), WAIT_OBJECT_0);
      mark.Clear();
      EXPECT_EQ(::WaitForSingleObject(seen, 0), WAIT_TIMEOUT);
      if (!service) ::CloseHandle(seen);
    }
    if (service) ::CloseHandle(service);
  }
}

}  // namespace
