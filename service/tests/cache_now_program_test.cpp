// zenvaro-cache-now through its command line, on a private root: it sets the service's cache-now event only
// when asked to, and says which root it looked at when no service runs there.
#include "common/handle_holder.h"
#include "platform/win32/sync_api.h"
#include "service/zenvaro_service.h"
#include "testsupport/private_root.h"
#include "testsupport/program_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zvtest;

namespace {

bool IsSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

TEST(CacheNowProgram, HelpAndUnknownArgumentsPrintTheUsageAndAskForNoBuild) {
  PrivateRoot root;
  // The event as the running service makes it.
  zv::HandleHolder event;
  ASSERT_TRUE(event.Set(CreateEventW(nullptr, TRUE, FALSE, zv::CACHE_NOW_EVENT_NAME)));
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    const char* printed;  // how the usage starts: on standard output for help, else on standard error
  };
  const Case cases[] = {
      {{"--help"}, 0, "usage: zenvaro-cache-now"},
      {{"-h"}, 0, "usage: zenvaro-cache-now"},
      {{"--now"}, 2, "unknown argument \"--now\"\nusage: zenvaro-cache-now"},
      {{"--help", "D:"}, 2, "unknown argument \"D:\"\nusage: zenvaro-cache-now"},
  };
  for (const Case& c : cases) {
    const ProgramOutput run = RunProgram(ZV_CACHE_NOW_PROGRAM, c.arguments);
    const bool help = c.exitCode == 0;
    EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments.back();
    EXPECT_EQ((help ? run.out : run.err).rfind(c.printed, 0), 0u) << run.out << run.err;
    EXPECT_EQ(help ? run.err : run.out, "") << c.arguments.back();
    EXPECT_FALSE(IsSet(event.Get())) << c.arguments.back() << " asked for a build";
  }
  const ProgramOutput ask = RunProgram(ZV_CACHE_NOW_PROGRAM, {});
  EXPECT_EQ(ask.exitCode, 0) << ask.err;
  EXPECT_TRUE(IsSet(event.Get()));
}

TEST(CacheNowProgram, WithoutAServiceItNamesTheRootItLookedAt) {
  PrivateRoot root;
  const ProgramOutput run = RunProgram(ZV_CACHE_NOW_PROGRAM, {});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("the root " + root.path() + " comes from ZENVARO_ROOT"), std::string::npos) << run.err;
}

}  // namespace
