// The service framework: what a service program hands over (its identity and the operations it replaces) and
// what it gets back (the command line, the service manager's controls, console mode, its event-log source).
// Services are registered with this system's own service manager, which starts them as detached daemons with a
// pid file under $ZENVARO_ROOT/run/zenvaro and sends them stop, pause and continue.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/base/win_types.h"

// Controls a service accepts.
constexpr DWORD SERVICE_ACCEPT_STOP = 0x00000001;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x00000002;

// Event types of ReportEvent.
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

// Thrown to leave RunService early with an exit code; the framework reports the service stopped with it.
class CNTServiceTerminateException {
 public:
  explicit CNTServiceTerminateException(DWORD exitCode) : m_exitCode(exitCode) {}
  DWORD ExitCode() const { return m_exitCode; }

 private:
  DWORD m_exitCode;
};

// The parsed command line of a service program.
class CNTServiceCommandLineInfo {
 public:
  enum class Action { RunAsService, RunInConsole, Install, Uninstall, Start, Pause, Continue, Stop, ShowHelp };

  // Switches start with "-" or "/"; unknown switches and plain arguments are kept for RunService.
  void ParseCommandLine(int argc, char** argv);

  Action m_action = Action::RunAsService;
  bool m_autoStart = false;
  bool m_silent = false;
  std::u16string m_serviceName;         // SN:
  std::u16string m_displayName;         // SDN:
  std::u16string m_description;         // SD:
  std::u16string m_serviceCommandLine;  // SCL:
  std::u16string m_userName;            // U:
  std::u16string m_password;            // P:
  DWORD m_timeout = 0;                  // T:
  std::vector<std::u16string> m_arguments;  // what RunService gets (program name first)
};

// One event as the service reported it. Tests capture events through the sink; without one they go to syslog.
struct ServiceEvent {
  std::u16string source;
  WORD type;
  DWORD id;
  std::vector<std::u16string> strings;
};
using ServiceEventSink = std::function<void(const ServiceEvent&)>;
void SetServiceEventSink(ServiceEventSink sink);

class CNTService {
 public:
  CNTService(LPCWSTR serviceName, LPCWSTR displayName, DWORD controlsAccepted, LPCWSTR description);
  virtual ~CNTService();
  CNTService(const CNTService&) = delete;
  CNTService& operator=(const CNTService&) = delete;

  // Carries out the parsed command line; the result is the process's exit code.
  DWORD ProcessShellCommand(const CNTServiceCommandLineInfo& info);

  // The service's work, on the service thread (or the calling thread in console mode). Runs inside the crash
  // filter (OnUnhandledException); when it returns the service is reported stopped with exit code 0.
  virtual void RunService(DWORD argc, LPWSTR* argv) = 0;
  virtual void RequestStop() {}
  virtual void RequestPause() {}
  virtual void RequestContinue() {}
  virtual void ShowUsage() {}
  // Called on the service thread when a fatal signal or an uncaught exception ends RunService; `code` is the
  // signal number or 0xE06D7363 for a C++ exception. The default writes nothing.
  virtual void OnUnhandledException(DWORD code) { (void)code; }

  // Reports one event from this service's source into the "Application" log (syslog). `strings` are the
  // insertion strings, in order.
  BOOL ReportEvent(WORD type, DWORD eventId, const std::vector<std::u16string>& strings = {});

  const std::u16string& ServiceName() const { return m_serviceName; }
  const std::u16string& DisplayName() const { return m_displayName; }
  const std::u16string& Description() const { return m_description; }
  DWORD ControlsAccepted() const { return m_controlsAccepted; }

 private:
  std::u16string m_serviceName;
  std::u16string m_displayName;
  std::u16string m_description;
  DWORD m_controlsAccepted;
};
