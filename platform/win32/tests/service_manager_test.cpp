// The service manager with a real service program: install, start as a daemon, pause, continue, stop, remove,
// NET START / NET STOP by display name, stale pid files and a daemon that crashes.
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/nt_service.h"
#include "platform/win32/registry_hive_files.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/service_registry.h"
#include "platform/win32/tests/registry_fixture.h"
#include "testsupport/child_process.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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

constexpr const char16_t* kName = u"ZvTestSvc";

// Runs the real service and net programs as child processes, then checks what they left from this
// process: the service's configuration, its run state, its pid file and the log the daemon writes
// into the private root.
class ServiceManagerTest : public ::testing::Test {
 protected:
  // The body runs before m_root is destroyed, so the run state can still be read from the test's
  // root.
  ~ServiceManagerTest() override {
    // Never leave a daemon behind, whatever the test did.
    ServiceRunState state;
    // A pid of 0 or below would make kill signal a whole group of processes, and 1 is the init
    // process.
    if (ReadServiceRunState(kName, &state) == ERROR_SUCCESS && state.running && state.pid > 1) {
      ::kill(state.pid, SIGKILL);
    }
  }

  // Returns the child's exit code, which the tests compare with 0 or with ServiceExitCode of the
  // expected error. The wait is bounded to a minute, so a program that hangs does not block the
  // test run for good.
  static int Run(const std::string& program, const std::vector<std::string>& arguments) {
    ChildProcess child(program, arguments);
    EXPECT_TRUE(child.started());
    return child.Wait(std::chrono::seconds(60));
  }
  static int Service(const std::vector<std::string>& arguments) { return Run(ZV_TEST_SERVICE, arguments); }
  static int Net(const std::vector<std::string>& arguments) { return Run(ZV_NET_PROGRAM, arguments); }

  static ServiceRunState Query() {
    // Only EXPECT works here, because a fatal assertion needs a function returning void; after a
    // failed query the test goes on with the state as it is.
    ServiceRunState state;
    EXPECT_EQ(QueryInstalledService(kName, &state), ERROR_SUCCESS);
    return state;
  }

  std::vector<std::string> LogLines() const {
    // The file is opened anew on each call to see what the daemon has added since. Before the
    // daemon has written anything there may be no file, which gives no lines.
    std::ifstream file(m_root.path() + "/test_service.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }
  // The service notes a control on its own loop, a moment after the manager reported the state.
  bool WaitForLogLine(const std::string& wanted) const {
    // Up to 2000 rounds with 5 ms of sleep give the daemon at least ten seconds. Lines are
    // compared whole, so "run" does not match "run first two words". The search covers the entire
    // log, so a line left by an earlier control would satisfy it too.
    for (int i = 0; i < 2000; ++i) {
      for (const std::string& line : LogLines()) {
        if (line == wanted) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  PrivateRoot m_root;
};

// Each step builds on the state left by the one before: the controls that must succeed use ASSERT,
// so a failed start does not drag a row of misleading failures behind it.
TEST_F(ServiceManagerTest, InstallStartPauseContinueStopUninstall) {
  ASSERT_EQ(Service({"-install"}), 0);
  ServiceConfig config;
  ASSERT_EQ(ReadServiceConfig(kName, &config), ERROR_SUCCESS);
  EXPECT_EQ(config.displayName, u"Zenvaro Test Service");
  EXPECT_EQ(config.description, u"A service for tests");
  EXPECT_EQ(config.startType, SERVICE_DEMAND_START);
  // Without -SCL the command line is the bare program path, with neither quotes nor arguments.
  EXPECT_EQ(config.commandLine, zv::Utf8ToUtf16(ZV_TEST_SERVICE));
  // CreateKey would make a missing key, but its value would then read back as empty text and the
  // comparison below would fail.
  HKEY source = CreateKey(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\ZvTestSvc",
                          KEY_READ);
  EXPECT_EQ(TextOf(ReadValue(source, u"EventMessageFile")), zv::Utf8ToUtf16(ZV_TEST_SERVICE));
  RegCloseKey(source);
  EXPECT_FALSE(Query().running);

  ASSERT_EQ(Service({"-start"}), 0);
  ServiceRunState state = Query();
  EXPECT_TRUE(state.running);
  EXPECT_EQ(state.state, SERVICE_RUNNING);
  EXPECT_NE(state.pid, ::getpid());
  EXPECT_TRUE(WaitForLogLine("run"));
  // A second start is refused instead of launching another daemon.
  EXPECT_EQ(Service({"-start"}), ServiceExitCode(ERROR_SERVICE_ALREADY_RUNNING));

  // Options may begin with a slash as well as a dash, and their case does not matter, as -CONTINUE
  // shows below.
  ASSERT_EQ(Service({"/pause"}), 0);
  EXPECT_EQ(Query().state, SERVICE_PAUSED);
  EXPECT_TRUE(WaitForLogLine("pause"));
  ASSERT_EQ(Service({"-CONTINUE"}), 0);
  EXPECT_EQ(Query().state, SERVICE_RUNNING);
  EXPECT_TRUE(WaitForLogLine("continue"));

  ASSERT_EQ(Service({"-stop"}), 0);
  EXPECT_FALSE(Query().running);
  // An orderly stop removes the pid file, whereas a daemon killed by SIGKILL leaves it behind.
  EXPECT_FALSE(std::filesystem::exists(ServicePidPath(kName)));
  EXPECT_TRUE(WaitForLogLine("stop"));
  EXPECT_EQ(Service({"-stop"}), ServiceExitCode(ERROR_SERVICE_NOT_ACTIVE));
  EXPECT_EQ(Service({"-pause"}), ServiceExitCode(ERROR_SERVICE_NOT_ACTIVE));

  ASSERT_EQ(Service({"-uninstall"}), 0);
  EXPECT_EQ(ReadServiceConfig(kName, &config), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(Service({"-start"}), ServiceExitCode(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(Service({"-remove"}), ServiceExitCode(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ServiceManagerTest, InstallTakesTheOverridesAndRefusesATakenName) {
  // The inner quotes keep "two words" together as one argument and the outer pair protects the
  // program path.
  const std::string commandLine = std::string("\"") + ZV_TEST_SERVICE + "\" first \"two words\"";
  // The service name given here equals kName, since the fixture's queries and its cleanup look for
  // that name only.
  ASSERT_EQ(Service({"-install", "-auto", "-SN:ZvTestSvc", "-SDN:Other Display", "-SD:Described",
                     "-SCL:" + commandLine, "-U:someone", "-P:secret"}),
            0);
  ServiceConfig config;
  ASSERT_EQ(ReadServiceConfig(kName, &config), ERROR_SUCCESS);
  EXPECT_EQ(config.displayName, u"Other Display");
  EXPECT_EQ(config.description, u"Described");
  EXPECT_EQ(config.startType, SERVICE_AUTO_START);
  EXPECT_EQ(config.commandLine, zv::Utf8ToUtf16(commandLine));
  // The password is kept nowhere.
  for (const std::string& file : {RegistryHivePath(RegistryHiveKind::LocalMachine),
                                   RegistryHivePath(RegistryHiveKind::LocalMachine) + "-wal"}) {
    std::ifstream hive(file, std::ios::binary);
    std::stringstream bytes;
    bytes << hive.rdbuf();
    // Searches for the password as UTF-16, with a zero byte between the letters. The length 11
    // covers 6 letters and 5 zeros; without it the string would end at the first zero.
    EXPECT_EQ(bytes.str().find(std::string("s\0e\0c\0r\0e\0t", 11)), std::string::npos) << file;
  }

  EXPECT_EQ(Service({"-install"}), ServiceExitCode(ERROR_SERVICE_EXISTS));
  // The service name is new, but the display name is taken: "other display" clashes with "Other
  // Display" because case is ignored.
  EXPECT_EQ(Service({"-install", "-SN:Another", "-SDN:other display"}), ServiceExitCode(ERROR_DUPLICATE_SERVICE_NAME));

  // The command line's words reach RunService.
  ASSERT_EQ(Service({"-start", "-silent"}), 0);
  EXPECT_TRUE(WaitForLogLine("run first two words"));
  ASSERT_EQ(Service({"-uninstall", "-silent"}), 0);  // stops it first
  EXPECT_FALSE(std::filesystem::exists(ServicePidPath(kName)));
  EXPECT_TRUE(WaitForLogLine("stop"));
}

TEST_F(ServiceManagerTest, NetStartsAndStopsByDisplayName) {
  ASSERT_EQ(Service({"-install"}), 0);
  EXPECT_EQ(Net({"start", "Zenvaro Test Service"}), 0);
  EXPECT_TRUE(Query().running);
  // Unquoted words are joined into one display name and compared without regard to case, so the
  // running service is found and the start refused.
  EXPECT_EQ(Net({"START", "zenvaro", "test", "service"}), 2);  // already running
  EXPECT_EQ(Net({"stop", "zenvaro", "test", "service"}), 0);
  EXPECT_FALSE(Query().running);
  // A name that is not installed gives 2, like the refused start above, while a missing name gives
  // 1.
  EXPECT_EQ(Net({"start", "SuperFetch"}), 2);
  EXPECT_EQ(Net({"stop"}), 1);
  EXPECT_EQ(Net({"start", "ZvTestSvc"}), 0);  // the service name does as well
  EXPECT_EQ(Net({"stop", "ZvTestSvc"}), 0);
}

TEST_F(ServiceManagerTest, AStalePidFileDoesNotCount) {
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  const pid_t first = Query().pid;
  // Guards the kill below, because a pid of 0 would signal the test's own process group.
  ASSERT_GT(first, 1);
  ::kill(first, SIGKILL);
  // The pid file stays behind, but nobody holds it any more.
  for (int i = 0; i < 2000 && Query().running; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(Query().running);
  // SIGKILL leaves the daemon no chance to clean up, so the file is still there and the next start
  // has to cope with it.
  EXPECT_TRUE(std::filesystem::exists(ServicePidPath(kName)));
  EXPECT_EQ(Service({"-stop"}), ServiceExitCode(ERROR_SERVICE_NOT_ACTIVE));

  ASSERT_EQ(Service({"-start"}), 0);
  const ServiceRunState again = Query();
  EXPECT_TRUE(again.running);
  EXPECT_NE(again.pid, first);
  ASSERT_EQ(Service({"-stop"}), 0);

  // A pid file naming a live process that does not hold it (this test) is stale as well.
  std::ofstream(ServicePidPath(kName)) << ::getpid() << "\n";
  EXPECT_FALSE(Query().running);
  ASSERT_EQ(Service({"-start"}), 0);
  // The new daemon has put its own pid in place of the one written above.
  EXPECT_NE(Query().pid, ::getpid());
  ASSERT_EQ(Service({"-stop"}), 0);

  // A pid file of another user is never believed: its pid could be anyone's.
  if (::geteuid() == 0) {
    // Only root may give a file to another user, hence the condition. The unnamed stream closes at
    // the end of this statement, so the content is written before the owner changes.
    std::ofstream(ServicePidPath(kName)) << ::getpid() << "\n";
    ASSERT_EQ(::chown(ServicePidPath(kName).c_str(), 4242, 4242), 0);
    ServiceRunState state;
    EXPECT_EQ(QueryInstalledService(kName, &state), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Service({"-stop"}), ServiceExitCode(ERROR_ACCESS_DENIED));
  }
}

TEST_F(ServiceManagerTest, ADaemonThatCrashesIsReportedStopped) {
  ASSERT_EQ(Service({"-install", std::string("-SCL:\"") + ZV_TEST_SERVICE + "\" crash"}), 0);
  const int started = Service({"-start"});
  // The crash races with the start: the manager may see the daemon running first, or find it dead
  // already, and both results are accepted.
  EXPECT_TRUE(started == 0 || started == ServiceExitCode(ERROR_SERVICE_NOT_ACTIVE)) << started;
  EXPECT_TRUE(WaitForLogLine("crash 11"));
  EXPECT_EQ(WaitForServiceState(kName, SERVICE_STOPPED, 30000), ERROR_SUCCESS);
  // Unlike after SIGKILL, the pid file is gone after this crash.
  EXPECT_FALSE(std::filesystem::exists(ServicePidPath(kName)));
}

TEST_F(ServiceManagerTest, WithoutTheManagerTheProgramDoesNotRunAsAService) {
  // Started without arguments the program tries to run as a service, which fails because no
  // manager launched it.
  EXPECT_EQ(Service({}), ServiceExitCode(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT));
  EXPECT_EQ(Service({"-start"}), ServiceExitCode(ERROR_SERVICE_DOES_NOT_EXIST));
}

}  // namespace
