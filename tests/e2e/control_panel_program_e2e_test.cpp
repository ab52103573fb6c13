// The program ZenvaroCP as users start it: a second start leaves the running one be, and a "-quit" start ends
// it with 0.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/handle_holder.h"
#include "controlpanel/instance_events.h"
#include "testsupport/child_process.h"
#include "testsupport/private_root.h"

namespace zvtest {
namespace {

bool InstanceRuns() {
  zv::HandleHolder event;
  return event.Set(zv::OpenInstanceEvent(zv::kSingleInstanceEvent));
}

TEST(ControlPanelProgram, ALaterStartLeavesTheInstanceAndAQuitStartEndsIt) {
  PrivateRoot root;
  ChildProcess first(ZV_ZENVAROCP_PROGRAM, {});
  ASSERT_TRUE(first.started());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!InstanceRuns() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(InstanceRuns()) << "the first start holds the single-instance event";

  ChildProcess second(ZV_ZENVAROCP_PROGRAM, {});
  EXPECT_EQ(second.Wait(), 0) << "a later start hands over to the running one and ends";
  EXPECT_TRUE(InstanceRuns()) << "and the running one goes on";

  ChildProcess quit(ZV_ZENVAROCP_PROGRAM, {"-quit"});
  EXPECT_EQ(quit.Wait(), 0);
  EXPECT_EQ(first.Wait(std::chrono::seconds(30)), 0) << "the running instance ends with 0";
}

}  // namespace
}  // namespace zvtest
