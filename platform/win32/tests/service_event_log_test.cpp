// The service's events and the command line's failed steps without a capture sink go to the system log: to
// the root's log file when no syslog listens (the socket is one the test names in its own root).
#include "platform/base/system_log.h"
#include "platform/win32/nt_service.h"
#include "testsupport/file_text.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class LoggedService : public CNTService {
 public:
  LoggedService() : CNTService(u"ZvLogged", u"Logged", SERVICE_ACCEPT_STOP, u"") {}
  void RunService(DWORD, LPWSTR*) override {}
};

constexpr EventMessage kMessages[] = {{0xC0000009, EVENTLOG_ERROR_TYPE, u"The cache of %1 failed.\r\n"}};

TEST(ServiceEventLog, WithoutSyslogEventsAndFailedStepsLandInTheRootsLogFile) {
  zvtest::PrivateRoot root;
  const std::string previous = zv::SetSyslogSocketForTests(root.path() + "/no-syslog.sock");
  SetEventMessageTable(kMessages);
  LoggedService service;
  EXPECT_EQ(service.ReportEvent(EVENTLOG_ERROR_TYPE, 0xC0000009, {u"D:"}), 1);
  // Stopping a service that was never installed fails, quietly on the terminal.
  std::vector<std::string> words{"prog", "-stop", "-silent"};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  CNTServiceCommandLineInfo info;
  info.ParseCommandLine(static_cast<int>(argv.size()), argv.data());
  EXPECT_NE(service.ProcessShellCommand(info), 0u);
  SetEventMessageTable({});
  zv::SetSyslogSocketForTests(previous);

  const std::string text = zvtest::FileText(zv::SystemLogFilePath());
  EXPECT_NE(text.find(" error: ZvLogged: The cache of D: failed.\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" error: CNTService::Stop, Failed to stop the service"), std::string::npos) << text;
}

}  // namespace
