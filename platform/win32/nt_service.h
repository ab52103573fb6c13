// The service framework: what a service program hands over (its identity and the operations it replaces) and
// what it gets back (the command line, the service manager's controls, console mode, its event-log source).
// Services are registered with this system's own service manager, which starts them as detached daemons with a
// pid file under $ZENVARO_ROOT/run/zenvaro and sends them stop, pause and continue.
//
// A service program's main():
//   CNTServiceCommandLineInfo info;
//   MyService service;                      // derives from CNTService
//   SetEventMessageTable(kMyMessages);      // the texts its events carry in syslog
//   info.ParseCommandLine(argc, argv);
//   return ServiceExitCode(service.ProcessShellCommand(info));
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/base/win_types.h"
#include "platform/win32/event_message.h"

namespace zv::win32 {
class ServiceStateFile;
}

// Controls a service accepts.
constexpr DWORD SERVICE_ACCEPT_STOP = 0x00000001;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x00000002;

// Event types of ReportEvent.
constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

// Service states, as ReportStatus and the service manager tell them.
constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

// Start types of an installed service.
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;

// The code OnUnhandledException gets for a C++ exception that left RunService.
constexpr DWORD kCppExceptionCode = 0xE06D7363;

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

  // Switches start with "-" or "/" and compare without regard to case; the last action given wins. The
  // switches the framework knows are taken out; unknown switches and plain arguments are kept for RunService.
  // Outside the service manager, a command line with an unknown switch and no action shows the usage.
  void ParseCommandLine(int argc, char** argv);

  Action m_action = Action::RunAsService;
  bool m_autoStart = false;
  bool m_silent = false;
  std::u16string m_serviceName;         // SN:
  std::u16string m_displayName;         // SDN:
  std::u16string m_description;         // SD:
  std::u16string m_serviceCommandLine;  // SCL:
  std::u16string m_userName;            // U: (services run as root: parsed, never used)
  std::u16string m_password;            // P: (never used, logged or stored)
  DWORD m_timeout = 0;                  // T: milliseconds to wait for a state change; 0 = the default
  std::vector<std::u16string> m_arguments;  // what RunService gets (program name first)
  std::vector<std::u16string> m_unknownSwitches;  // switches the framework does not know, also in m_arguments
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

// The program's message table: syslog gets an event's text from it. The table must outlive every report.
void SetEventMessageTable(std::span<const EventMessage> table);

// The process's exit code for a result of ProcessShellCommand. Linux keeps only the low 8 bits of an exit
// code, so an error whose low 8 bits are 0 leaves as 255 rather than as success.
int ServiceExitCode(DWORD result);

class CNTService {
 public:
  CNTService(LPCWSTR serviceName, LPCWSTR displayName, DWORD controlsAccepted, LPCWSTR description);
  virtual ~CNTService();
  CNTService(const CNTService&) = delete;
  CNTService& operator=(const CNTService&) = delete;

  // Carries out the parsed command line; the result is the process's exit code (0 or a Win32 error).
  DWORD ProcessShellCommand(const CNTServiceCommandLineInfo& info);

  // The service's work, on the service thread (or the calling thread in console mode). Runs inside the crash
  // filter (OnUnhandledException); when it returns the service is reported stopped with exit code 0.
  virtual void RunService(DWORD argc, LPWSTR* argv) = 0;
  virtual void RequestStop() {}
  virtual void RequestPause() {}
  virtual void RequestContinue() {}
  virtual void ShowUsage() {}
  // Called on the service thread when a fatal signal or an uncaught exception ends RunService; `code` is the
  // signal number or kCppExceptionCode for a C++ exception. The default writes nothing. For a signal it runs
  // inside the signal handler (CrashAddress() tells the faulting address), bounded by an alarm, and the
  // process ends after it with the service reported stopped.
  virtual void OnUnhandledException(DWORD code) { (void)code; }

  // Reports one event from this service's source into the "Application" log (syslog). `strings` are the
  // insertion strings, in order.
  BOOL ReportEvent(WORD type, DWORD eventId, const std::vector<std::u16string>& strings = {});

  // Tells the service manager the service's state. Outside the manager (console mode) it does nothing.
  BOOL ReportStatus(DWORD currentState, DWORD checkPoint = 0, DWORD waitHint = 0);

  const std::u16string& ServiceName() const { return m_serviceName; }
  const std::u16string& DisplayName() const { return m_displayName; }
  const std::u16string& Description() const { return m_description; }
  DWORD ControlsAccepted() const { return m_controlsAccepted; }
  // The faulting address of the fatal signal being handled; null for an exception.
  const void* CrashAddress() const { return m_crashAddress; }

  // The four command-line overrides: when set, "SCL:", "SN:", "SD:" and "SDN:" replace the command line,
  // name, description and display name at installation; otherwise those switches are ignored.
  bool m_bAllowCommandLine = false;
  bool m_bAllowNameChange = false;
  bool m_bAllowDescriptionChange = false;
  bool m_bAllowDisplayNameChange = false;

 private:
  friend class CNTServiceRunner;

  std::u16string m_serviceName;
  std::u16string m_displayName;
  std::u16string m_description;
  DWORD m_controlsAccepted;
  const void* m_crashAddress = nullptr;
  zv::win32::ServiceStateFile* m_stateFile = nullptr;  // while running under the service manager
};
