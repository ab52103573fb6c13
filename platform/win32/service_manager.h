// The service manager's controller side: starting an installed service as a detached daemon, sending it stop,
// pause and continue, and asking for its state. Every call that changes a state waits for the new state for
// at most its timeout (0: kDefaultServiceWaitMs).
//
// Start runs the service's command line (no shell) in a new session, with standard input and output on
// /dev/null, the working folder "/", and in its environment ZV_SERVICE_NAME (the name it was started under)
// and ZV_SERVICE_PID_FD (its locked pid file), which tell the framework that it runs as a service. Controls are
// signals to the daemon: SIGTERM stop, SIGUSR1 pause, SIGUSR2 continue.
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/service_state_file.h"

#include <string>

namespace zv::win32 {

constexpr DWORD kDefaultServiceWaitMs = 30000;

enum class ServiceControl { Stop, Pause, Continue };

// ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DOES_NOT_EXIST, the error that kept the program from starting,
// ERROR_SERVICE_NOT_ACTIVE when it ended before it was running, ERROR_SERVICE_REQUEST_TIMEOUT.
DWORD StartInstalledService(const std::u16string& name, DWORD timeoutMs);
// ERROR_SERVICE_NOT_ACTIVE when it does not run, ERROR_INVALID_SERVICE_CONTROL when it does not accept the
// control, ERROR_SERVICE_CANNOT_ACCEPT_CTRL when its state does not allow it now.
DWORD ControlInstalledService(const std::u16string& name, ServiceControl control, DWORD timeoutMs);
// ERROR_SERVICE_DOES_NOT_EXIST when the service is not installed.
DWORD QueryInstalledService(const std::u16string& name, ServiceRunState* state);
// Waits until the service reports `wanted` (SERVICE_STOPPED: until its daemon is gone); ERROR_SERVICE_NOT_ACTIVE
// when it ends while another state is awaited.
DWORD WaitForServiceState(const std::u16string& name, DWORD wanted, DWORD timeoutMs);

}  // namespace zv::win32
