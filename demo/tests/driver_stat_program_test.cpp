// zenvaro-stat through its command line, on a private root, beside a stand-in for the driver's control socket
// that counts the requests it gets: --help asks the driver nothing, and without a driver the tool names the
// socket and the root it tried.
#include "driver/control_codes.h"
#include "driver/control_records.h"
#include "platform/host/control_socket_server.h"
#include "platform/host/control_wire.h"
#include "testsupport/private_root.h"
#include "testsupport/program_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>

using namespace zvtest;

namespace {

class DriverStatProgram : public ::testing::Test {
 protected:
  // Called by the test that needs an answering driver; the other leaves it out. The socket's
  // directory is created first because the private root starts without a running service.
  void StartDriver() {
    std::filesystem::create_directories(std::filesystem::path(zv::ControlSocketPath()).parent_path());
    std::string error;
    ASSERT_TRUE(m_driver.Start(&error)) << error;
  }

  PrivateRoot m_root;
  // Declared before m_driver, whose callback increments it, so it is destroyed after the server.
  std::atomic<int> m_requests{0};
  zv::ControlSocketServer m_driver{[this](ULONG code, std::span<const BYTE>, ULONG outputLength,
                                          const zv::CallerIdentity&) {
    // Counted before the request is checked, so a request with a wrong code or size shows up too.
    ++m_requests;
    zv::DioStat stat{};
    stat.CacheReads = 7;
    if (code != zv::DIO_NT_GET_STAT || outputLength != sizeof stat) return zv::ControlReply{};
    std::vector<BYTE> bytes(sizeof stat);
    std::memcpy(bytes.data(), &stat, sizeof stat);
    return zv::ControlReply{STATUS_SUCCESS, outputLength, bytes};
  }};
};

TEST_F(DriverStatProgram, HelpPrintsTheUsageAndAsksTheDriverNothing) {
  // The driver runs here so that a count of zero means the tool did not ask, not that it could not
  // connect.
  StartDriver();
  for (const char* word : {"--help", "-h"}) {
    const ProgramOutput help = RunProgram(ZV_DRIVER_STAT_PROGRAM, {word});
    EXPECT_EQ(help.exitCode, 0) << word;
    // rfind with position 0 matches only at the start of the text, so this is a prefix check.
    EXPECT_EQ(help.out.rfind("usage: zenvaro-stat", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
  }
  const ProgramOutput unknown = RunProgram(ZV_DRIVER_STAT_PROGRAM, {"--all"});
  EXPECT_EQ(unknown.exitCode, 2);
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err.rfind("unknown argument \"--all\"\nusage: zenvaro-stat", 0), 0u) << unknown.err;
  EXPECT_EQ(m_requests.load(), 0);

  // The counterpart to the zero above: a plain run reaches the same server and raises the count to
  // exactly 1.
  const ProgramOutput counters = RunProgram(ZV_DRIVER_STAT_PROGRAM, {});
  EXPECT_EQ(counters.exitCode, 0) << counters.err;
  // The space after 7 keeps a longer number such as 70 from matching.
  EXPECT_NE(counters.out.find("cache reads:  7 "), std::string::npos) << counters.out;
  EXPECT_EQ(m_requests.load(), 1);
}

// StartDriver is not called, so the query fails and the tool must explain where it looked.
TEST_F(DriverStatProgram, WithoutTheDriverItNamesTheSocketAndTheRootItTried) {
  const ProgramOutput run = RunProgram(ZV_DRIVER_STAT_PROGRAM, {});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find(m_root.path() + "/run/zenvaro/zenvar.sock"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the root " + m_root.path() + " comes from ZENVARO_ROOT"), std::string::npos) << run.err;
}

}  // namespace
