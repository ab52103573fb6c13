// Running RunService: under the service manager (a daemon it started) or in console mode, with the control
// signals taken on a thread of their own and the crash filter around it.
#include "platform/base/utf.h"
#include "platform/win32/control_signal_thread.h"
#include "platform/win32/crash_guard.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/nt_service.h"
#include "platform/win32/nt_service_runner.h"
#include "platform/win32/service_state_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

DWORD CNTServiceRunner::RunAsService(CNTService& service, const CNTServiceCommandLineInfo& info) {
  const char* name = std::getenv("ZV_SERVICE_NAME");
  const char* pidFdText = std::getenv("ZV_SERVICE_PID_FD");
  if (name == nullptr || pidFdText == nullptr) return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  const std::u16string serviceName = zv::Utf8ToUtf16(name);
  char* end = nullptr;
  const long pidFd = std::strtol(pidFdText, &end, 10);
  struct stat facts {};
  if (*end != '\0' || pidFd < 3 || pidFd > 65535 || ::fstat(static_cast<int>(pidFd), &facts) != 0 ||
      !S_ISREG(facts.st_mode)) {
    return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  }
  // Programs the service starts are no services of their own, and do not inherit the pid file's lock.
  ::unsetenv("ZV_SERVICE_NAME");
  ::unsetenv("ZV_SERVICE_PID_FD");
  ::fcntl(static_cast<int>(pidFd), F_SETFD, FD_CLOEXEC);
  zv::win32::ServiceStateFile stateFile(serviceName, service.ControlsAccepted(), static_cast<int>(pidFd));
  return Run(service, info.m_arguments, &stateFile);
}

DWORD CNTServiceRunner::RunInConsole(CNTService& service, const CNTServiceCommandLineInfo& info) {
  return Run(service, info.m_arguments, nullptr);
}

DWORD CNTServiceRunner::Run(CNTService& service, const std::vector<std::u16string>& arguments,
                            zv::win32::ServiceStateFile* stateFile) {
  std::vector<std::u16string> words = arguments;
  std::vector<LPWSTR> argv;
  for (std::u16string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  service.m_stateFile = stateFile;
  service.m_crashAddress = nullptr;
  DWORD exitCode = 0;
  {
    // The controls are taken before the state file says that the service may get them.
    zv::win32::ControlSignalThread controls([&service, stateFile](int signal) {
      OnControlSignal(service, signal, stateFile == nullptr);
    });
    service.ReportStatus(SERVICE_START_PENDING);
    zv::win32::CrashGuard guard(&OnCrash, &service);
    try {
      service.RunService(static_cast<DWORD>(words.size()), argv.data());
    } catch (const CNTServiceTerminateException& end) {
      exitCode = end.ExitCode();
    } catch (...) {
      try {
        service.OnUnhandledException(kCppExceptionCode);
      } catch (...) {
      }
    }
  }
  service.ReportStatus(SERVICE_STOPPED);
  if (stateFile != nullptr) stateFile->Release();
  service.m_stateFile = nullptr;
  return exitCode;
}

void CNTServiceRunner::OnControlSignal(CNTService& service, int signal, bool console) {
  const DWORD accepted = service.ControlsAccepted();
  if (signal == SIGUSR1 || signal == SIGUSR2) {
    if (!(accepted & SERVICE_ACCEPT_PAUSE_CONTINUE)) return;
    const bool pause = signal == SIGUSR1;
    service.ReportStatus(pause ? SERVICE_PAUSE_PENDING : SERVICE_CONTINUE_PENDING);
    if (pause) service.RequestPause();
    else service.RequestContinue();
    service.ReportStatus(pause ? SERVICE_PAUSED : SERVICE_RUNNING);
    return;
  }
  // The console's control keys always stop; under the manager only a service that accepts stop does.
  if (!console && !(accepted & SERVICE_ACCEPT_STOP)) return;
  service.ReportStatus(SERVICE_STOP_PENDING);
  service.RequestStop();
}

void CNTServiceRunner::OnCrash(void* context, int signal, const void* address) noexcept {
  CNTService& service = *static_cast<CNTService*>(context);
  service.m_crashAddress = address;
  service.OnUnhandledException(static_cast<DWORD>(signal));
  service.ReportStatus(SERVICE_STOPPED);
  if (service.m_stateFile != nullptr) service.m_stateFile->Release();
}
