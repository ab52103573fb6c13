// The service program ZenvrSvc through its command line, on a private root: install, start, pause, continue,
// stop, uninstall, console mode and usage, beside a stand-in for the driver's control socket that answers every
// request with success and zeroed records; and without any driver.
#include "common/settings_store.h"
#include "platform/base/utf.h"
#include "platform/host/control_socket_server.h"
#include "platform/host/control_wire.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/nt_service.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/service_registry.h"
#include "platform/win32/sync_api.h"
#include "service/service_identity.h"
#include "service/zenvaro_service.h"
#include "testsupport/child_process.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace zvtest;
using namespace zv::win32;

namespace {

constexpr std::chrono::seconds kProgramBound{60};

class ZenvrSvcProgramTest : public ::testing::Test {
 protected:
  ~ZenvrSvcProgramTest() override {
    // Never leave a daemon behind, whatever the test did.
    ServiceRunState state;
    if (ReadServiceRunState(zv::kServiceName, &state) == ERROR_SUCCESS && state.running && state.pid > 1)
      ::kill(state.pid, SIGKILL);
  }

  static int Service(const std::vector<std::string>& arguments) {
    ChildProcess child(ZV_ZENVRSVC_PROGRAM, arguments);
    EXPECT_TRUE(child.started());
    return child.Wait(kProgramBound);
  }

  // The program's standard output for one command line, and its exit code.
  std::string ServiceOutput(const std::string& word, int* exitCode) const {
    const std::string file = m_root.path() + "/usage.out";
    std::filesystem::remove(file);
    ChildProcess child("/bin/sh", {"-c", "exec \"$0\" \"$1\" > \"$2\"", ZV_ZENVRSVC_PROGRAM, word, file});
    EXPECT_TRUE(child.started());
    *exitCode = child.Wait(kProgramBound);
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The program's standard error for one command line, and its exit code.
  std::string ServiceErrors(const std::vector<std::string>& arguments, int* exitCode) const {
    const std::string file = m_root.path() + "/errors.out";
    std::filesystem::remove(file);
    std::vector<std::string> words = {"-c", "f=$1; shift; exec \"$0\" \"$@\" 2> \"$f\"", ZV_ZENVRSVC_PROGRAM, file};
    words.insert(words.end(), arguments.begin(), arguments.end());
    ChildProcess child("/bin/sh", words);
    EXPECT_TRUE(child.started());
    *exitCode = child.Wait(kProgramBound);
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  static ServiceRunState Query() {
    ServiceRunState state;
    EXPECT_EQ(QueryInstalledService(zv::kServiceName, &state), ERROR_SUCCESS);
    return state;
  }

  // What the service left in its settings: 0 while it runs, 1 once it ended cleanly.
  static DWORD CleanShutdown() { return zv::CSettingsStore::LocalMachine().GetDword(u"Service", u"CleanShutdown", 7); }
  static bool WaitForCleanShutdown(DWORD wanted) {
    for (int i = 0; i < 2000; ++i) {
      if (CleanShutdown() == wanted) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The service made its cache-now event: the process is up.
  static bool WaitForCacheNowEvent() {
    for (int i = 0; i < 2000; ++i) {
      HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, zv::CACHE_NOW_EVENT_NAME);
      if (event != nullptr) {
        CloseHandle(event);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  PrivateRoot m_root;
};

// A driver that is there and idle: every request succeeds with a zeroed out-record (no journal, no volumes,
// disks never busy, caching on).
class ZenvrSvcWithDriverTest : public ZenvrSvcProgramTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(std::filesystem::path(zv::ControlSocketPath()).parent_path());
    std::string error;
    ASSERT_TRUE(m_driver.Start(&error)) << error;
  }

  zv::ControlSocketServer m_driver{[](ULONG, std::span<const BYTE>, ULONG outputLength, const zv::CallerIdentity&) {
    return zv::ControlReply{STATUS_SUCCESS, outputLength, std::vector<BYTE>(outputLength, 0)};
  }};
};

TEST_F(ZenvrSvcWithDriverTest, InstallStartPauseContinueStopUninstall) {
  ASSERT_EQ(Service({"-install"}), 0);
  ServiceConfig config;
  ASSERT_EQ(ReadServiceConfig(zv::kServiceName, &config), ERROR_SUCCESS);
  EXPECT_EQ(config.displayName, zv::kServiceDisplayName);
  EXPECT_EQ(config.description, zv::kServiceDescription);
  EXPECT_EQ(config.startType, SERVICE_DEMAND_START);
  EXPECT_FALSE(Query().running);

  ASSERT_EQ(Service({"-start"}), 0);
  EXPECT_TRUE(Query().running);
  EXPECT_EQ(Query().state, SERVICE_RUNNING);
  EXPECT_TRUE(WaitForCleanShutdown(0)) << "the run loop did not start";

  ASSERT_EQ(Service({"-pause"}), 0);
  EXPECT_EQ(Query().state, SERVICE_PAUSED);
  ASSERT_EQ(Service({"/continue"}), 0);
  EXPECT_EQ(Query().state, SERVICE_RUNNING);

  ASSERT_EQ(Service({"-stop"}), 0);
  EXPECT_FALSE(Query().running);
  EXPECT_EQ(CleanShutdown(), 1u) << "the stop sequence did not end";
  EXPECT_EQ(Service({"-stop"}), ServiceExitCode(ERROR_SERVICE_NOT_ACTIVE));

  ASSERT_EQ(Service({"-uninstall"}), 0);
  EXPECT_EQ(ReadServiceConfig(zv::kServiceName, &config), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(Service({"-remove"}), ServiceExitCode(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ZenvrSvcWithDriverTest, AutoInstallAndRemoveStopsARunningService) {
  ASSERT_EQ(Service({"-install", "-auto"}), 0);
  ServiceConfig config;
  ASSERT_EQ(ReadServiceConfig(zv::kServiceName, &config), ERROR_SUCCESS);
  EXPECT_EQ(config.startType, SERVICE_AUTO_START);
  ASSERT_EQ(Service({"-start"}), 0);
  ASSERT_EQ(Service({"-remove"}), 0);
  ServiceRunState state;
  EXPECT_TRUE(ReadServiceRunState(zv::kServiceName, &state) != ERROR_SUCCESS || !state.running);
  EXPECT_EQ(CleanShutdown(), 1u);
}

TEST_F(ZenvrSvcWithDriverTest, ConsoleModeRunsUntilCtrlC) {
  ChildProcess console(ZV_ZENVRSVC_PROGRAM, {"-console"});
  ASSERT_TRUE(console.started());
  ASSERT_TRUE(WaitForCacheNowEvent());
  ASSERT_TRUE(WaitForCleanShutdown(0)) << "the run loop did not start";
  // The demo's tool finds the running service's event and sets it.
  ChildProcess cacheNow(ZV_CACHE_NOW_PROGRAM, {});
  ASSERT_TRUE(cacheNow.started());
  EXPECT_EQ(cacheNow.Wait(kProgramBound), 0);
  ASSERT_EQ(::kill(console.pid(), SIGINT), 0);
  EXPECT_EQ(console.Wait(kProgramBound), 0);
  EXPECT_EQ(CleanShutdown(), 1u);
  // Console mode is no installed service.
  ServiceConfig config;
  EXPECT_EQ(ReadServiceConfig(zv::kServiceName, &config), ERROR_SERVICE_DOES_NOT_EXIST);
}

// Without the driver the first idle figure fails: the service ends its loop on the driver's exception and
// leaves as a cleanly ended service.
TEST_F(ZenvrSvcProgramTest, WithoutTheDriverTheServiceEndsCleanly) {
  ChildProcess console(ZV_ZENVRSVC_PROGRAM, {"-console"});
  ASSERT_TRUE(console.started());
  EXPECT_EQ(console.Wait(kProgramBound), 0);
  EXPECT_EQ(CleanShutdown(), 1u);
}

TEST_F(ZenvrSvcProgramTest, CacheNowFailsWhenNoServiceRuns) {
  ChildProcess cacheNow(ZV_CACHE_NOW_PROGRAM, {});
  ASSERT_TRUE(cacheNow.started());
  EXPECT_EQ(cacheNow.Wait(kProgramBound), 1);
}

TEST_F(ZenvrSvcProgramTest, HelpAndQuestionMarkPrintTheUsage) {
  for (const std::string word : {"-?", "/?", "-help", "/HELP"}) {
    int exitCode = -1;
    EXPECT_EQ(ServiceOutput(word, &exitCode), zv::kServiceUsage) << word;
    EXPECT_EQ(exitCode, 0) << word;
  }
}

TEST_F(ZenvrSvcProgramTest, AnUnknownSwitchPrintsTheUsage) {
  int exitCode = -1;
  EXPECT_EQ(ServiceOutput("-bogus", &exitCode), zv::kServiceUsage);
  EXPECT_EQ(exitCode, ServiceExitCode(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(ServiceErrors({"-bogus"}, &exitCode), "Unknown switch -bogus\n");
}

// Every failure names its cause in words beside its number.
TEST_F(ZenvrSvcProgramTest, ErrorsNameTheirCause) {
  const struct {
    std::vector<std::string> arguments;
    DWORD error;
    const char* text;
  } cases[] = {
      {{}, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT,
       "Not started by the service manager (use -start or -console), Error:1063 (the process was not started by the "
       "service manager)\n"},
      {{"-start"}, ERROR_SERVICE_DOES_NOT_EXIST,
       "Failed to start the service, Error:1060 (the service is not installed)\n"},
      {{"-stop"}, ERROR_SERVICE_DOES_NOT_EXIST,
       "Failed to stop the service, Error:1060 (the service is not installed)\n"},
  };
  for (const auto& c : cases) {
    int exitCode = -1;
    const std::string errors = ServiceErrors(c.arguments, &exitCode);
    EXPECT_EQ(exitCode, ServiceExitCode(c.error)) << errors;
    EXPECT_TRUE(errors.ends_with(c.text)) << errors;
  }
}

// One service per root, however it was started.
TEST_F(ZenvrSvcWithDriverTest, AConsoleRunIsRefusedWhileTheServiceRunsAndTheOtherWayRound) {
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  const pid_t daemon = Query().pid;
  int exitCode = -1;
  std::string errors = ServiceErrors({"-console"}, &exitCode);
  EXPECT_EQ(exitCode, ServiceExitCode(ERROR_SERVICE_ALREADY_RUNNING));
  EXPECT_NE(errors.find("ZENVAROSVC runs already on this root (pid " + std::to_string(daemon)), std::string::npos)
      << errors;
  EXPECT_NE(errors.find("Error:1056 (the service runs already)"), std::string::npos) << errors;
  EXPECT_TRUE(Query().running);
  EXPECT_EQ(Query().pid, daemon);
  ASSERT_EQ(Service({"-stop"}), 0);

  ChildProcess console(ZV_ZENVRSVC_PROGRAM, {"-console"});
  ASSERT_TRUE(console.started());
  ASSERT_TRUE(WaitForCleanShutdown(0)) << "the run loop did not start";
  EXPECT_EQ(Service({"-console"}), ServiceExitCode(ERROR_SERVICE_ALREADY_RUNNING));
  EXPECT_EQ(Service({"-start"}), ServiceExitCode(ERROR_SERVICE_ALREADY_RUNNING));
  ASSERT_EQ(::kill(console.pid(), SIGINT), 0);
  EXPECT_EQ(console.Wait(kProgramBound), 0);
  ServiceRunState state;
  EXPECT_EQ(ReadServiceRunState(zv::kServiceName, &state), ERROR_SUCCESS);
  EXPECT_FALSE(state.running) << "the console run left its pid file held";
  ASSERT_EQ(Service({"-start"}), 0);
  ASSERT_EQ(Service({"-stop"}), 0);
}

}  // namespace
