// The command line carried out: install, remove, start, stop, pause, continue, help, or run.
#include "platform/base/system_log.h"
#include "platform/base/utf.h"
#include "platform/win32/command_line_words.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/error_text.h"
#include "platform/win32/module_api.h"
#include "platform/win32/nt_service.h"
#include "platform/win32/nt_service_runner.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/service_registry.h"
#include "platform/win32/service_state_file.h"

#include <syslog.h>

#include <cstdio>
#include <string>

namespace {

using Action = CNTServiceCommandLineInfo::Action;

// Reports a failed step, naming it and the Win32 error with its cause: on standard error (unless silent) and in
// syslog.
DWORD Failed(const CNTServiceCommandLineInfo& info, const std::string& step, DWORD error) {
  const std::string text = step + ", " + zv::win32::Win32ErrorWithText(error);
  if (!info.m_silent) std::fprintf(stderr, "%s\n", text.c_str());
  zv::WriteSystemLogLine(LOG_DAEMON | LOG_ERR, text);
  // The code comes back unchanged, so a caller can report and return in one statement.
  return error;
}

void Tell(const CNTServiceCommandLineInfo& info, const std::u16string& displayName, const char* what) {
  if (info.m_silent) return;
  std::printf("%s %s\n", zv::Utf16ToUtf8(displayName).c_str(), what);
  // A stdout that is not a terminal is usually block-buffered; the flush puts the line out now
  // instead of at exit.
  std::fflush(stdout);
}

}  // namespace

int ServiceExitCode(DWORD result) {
  if (result == 0) return 0;
  // An exit status holds only eight bits, and a failure must not turn into 0. 1056 (0x420) gives
  // 0x20 = 32, while 1024 (0x400) has a zero low byte and gives 255.
  return (result & 0xFF) != 0 ? static_cast<int>(result & 0xFF) : 255;
}

DWORD CNTService::ProcessShellCommand(const CNTServiceCommandLineInfo& info) {
  // A name from the command line counts only where the service allows the change; otherwise it is
  // passed over without a message. The choice decides which service is installed, removed, started
  // or controlled below, so the same switch has to be given again for each later action on a
  // renamed service.
  const std::u16string& name =
      m_bAllowNameChange && !info.m_serviceName.empty() ? info.m_serviceName : m_serviceName;
  const std::u16string& displayName =
      m_bAllowDisplayNameChange && !info.m_displayName.empty() ? info.m_displayName : m_displayName;
  DWORD error = ERROR_SUCCESS;
  switch (info.m_action) {
    case Action::ShowHelp:
      ShowUsage();
      return ERROR_SUCCESS;
    case Action::RunInConsole: {
      // One service per root: the console run holds the service's pid file, as the daemon the manager starts does.
      std::string reason;
      bool runsAlready = false;
      // Taken before any service code runs, so a second console run or a running daemon is
      // detected before RunService can touch anything.
      const int pidFd = zv::win32::TakeServicePidFile(name, &reason, &runsAlready);
      if (pidFd < 0) {
        // errno belongs to the call just above, so it has to be read before anything else that may
        // change it, including the output made by Failed.
        error = runsAlready ? ERROR_SERVICE_ALREADY_RUNNING : Win32ErrorFromErrno(errno);
        return Failed(info, "CNTService::Console, " + reason, error);
      }
      zv::win32::ServiceStateFile held(name, ControlsAccepted(), pidFd);  // its Release drops the pid file
      // RunInConsole gives Run a null state file, so Run neither reports through `held` nor
      // releases it. That is left to the call after it.
      error = CNTServiceRunner::RunInConsole(*this, info);
      held.Release();
      return error;
    }
    case Action::RunAsService:
      error = CNTServiceRunner::RunAsService(*this, info);
      // Any other result comes from a service that really ran, and it has already received the
      // unknown switches among its arguments. They count as mistakes only when no manager started
      // the process.
      if (error != ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return error;
      if (!info.m_unknownSwitches.empty()) {
        if (!info.m_silent)
          std::fprintf(stderr, "Unknown switch %s\n", zv::Utf16ToUtf8(info.m_unknownSwitches[0]).c_str());
        ShowUsage();
        return ERROR_INVALID_PARAMETER;
      }
      return Failed(info,
                    "CNTService::ProcessShellCommand, Not started by the service manager (use -start or -console)",
                    error);
    case Action::Install: {
      zv::win32::ServiceConfig config;
      config.name = name;
      config.displayName = displayName;
      config.description =
          m_bAllowDescriptionChange && !info.m_description.empty() ? info.m_description : m_description;
      const std::u16string program = zv::Utf8ToUtf16(zv::win32::ProgramFilePath());
      // The default is the program's own path, quoted as one word so that spaces in it do not
      // split it. A command line from the switch is taken as written, and `program` is still
      // passed separately to RegisterService.
      config.commandLine = m_bAllowCommandLine && !info.m_serviceCommandLine.empty()
                               ? info.m_serviceCommandLine
                               : zv::win32::QuoteCommandLineWord(program);
      config.startType = info.m_autoStart ? SERVICE_AUTO_START : SERVICE_DEMAND_START;
      // The account is not copied into config, and installation goes on after this notice.
      if (!info.m_userName.empty() && !info.m_silent) {
        std::fprintf(stderr, "Services run as root here: the account given is not used.\n");
      }
      error = zv::win32::RegisterService(config, program);
      if (error != ERROR_SUCCESS) return Failed(info, "CNTService::Install, Failed to register the service", error);
      Tell(info, displayName, "installed.");
      return ERROR_SUCCESS;
    }
    case Action::Uninstall:
      error = zv::win32::ControlInstalledService(name, zv::win32::ServiceControl::Stop, info.m_timeout);
      // A service that is already stopped is no obstacle to removal. One reported as not existing
      // also goes on, so the result of UnregisterService decides what the caller is told. Any
      // other failure to stop ends here with the registration left in place.
      if (error != ERROR_SUCCESS && error != ERROR_SERVICE_NOT_ACTIVE && error != ERROR_SERVICE_DOES_NOT_EXIST) {
        return Failed(info, "CNTService::Uninstall, Failed to stop the service", error);
      }
      error = zv::win32::UnregisterService(name);
      if (error != ERROR_SUCCESS) return Failed(info, "CNTService::Uninstall, Failed to remove the service", error);
      Tell(info, displayName, "removed.");
      return ERROR_SUCCESS;
    case Action::Start:
      error = zv::win32::StartInstalledService(name, info.m_timeout);
      if (error != ERROR_SUCCESS) return Failed(info, "CNTService::Start, Failed to start the service", error);
      Tell(info, displayName, "started.");
      return ERROR_SUCCESS;
    case Action::Stop:
    case Action::Pause:
    case Action::Continue: {
      // The control, the failure text and the success word are each picked from the same action,
      // so a new action sharing this branch needs an entry in all three; otherwise it falls
      // through to the Continue choice.
      const auto control = info.m_action == Action::Stop    ? zv::win32::ServiceControl::Stop
                           : info.m_action == Action::Pause ? zv::win32::ServiceControl::Pause
                                                            : zv::win32::ServiceControl::Continue;
      const char* step = info.m_action == Action::Stop    ? "CNTService::Stop, Failed to stop the service"
                         : info.m_action == Action::Pause ? "CNTService::Pause, Failed to pause the service"
                                                          : "CNTService::Continue, Failed to continue the service";
      error = zv::win32::ControlInstalledService(name, control, info.m_timeout);
      if (error != ERROR_SUCCESS) return Failed(info, step, error);
      Tell(info, displayName,
           info.m_action == Action::Stop ? "stopped." : info.m_action == Action::Pause ? "paused." : "continued.");
      return ERROR_SUCCESS;
    }
  }
  // Each case above returns by itself, so this is reached only when m_action holds a value that
  // has no case.
  return ERROR_INVALID_PARAMETER;
}
