/*
 * Asks for a service's state, signals its daemon and polls until the wanted state shows. A control
 * request first checks that the service is installed and running, then that it accepts the control
 * in its present state, and only then sends the signal. The outcome is learned by reading the run
 * state again, since a signal brings no answer.
 */
#include "platform/win32/error_codes.h"
#include "platform/win32/nt_service.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/service_registry.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace zv::win32 {

DWORD QueryInstalledService(const std::u16string& name, ServiceRunState* state) {
  ServiceConfig config;
  // The configuration is read only to tell a service that is not installed from one that is merely
  // stopped.
  const DWORD error = ReadServiceConfig(name, &config);
  if (error != ERROR_SUCCESS) return error;
  return ReadServiceRunState(name, state);
}

DWORD WaitForServiceState(const std::u16string& name, DWORD wanted, DWORD timeoutMs) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs != 0 ? timeoutMs : kDefaultServiceWaitMs);
  for (;;) {
    ServiceRunState state;
    const DWORD error = ReadServiceRunState(name, &state);
    if (error != ERROR_SUCCESS) return error;
    // For a stop, the reported state is not enough: the daemon itself must have ended. This test
    // precedes the next one, which would otherwise turn a completed stop into an error.
    if (wanted == SERVICE_STOPPED ? !state.running : state.running && state.state == wanted) return ERROR_SUCCESS;
    if (!state.running) return ERROR_SERVICE_NOT_ACTIVE;
    // Checked after the state, so even a very short timeout gets one full look.
    if (std::chrono::steady_clock::now() >= deadline) return ERROR_SERVICE_REQUEST_TIMEOUT;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

DWORD ControlInstalledService(const std::u16string& name, ServiceControl control, DWORD timeoutMs) {
  ServiceRunState state;
  const DWORD error = QueryInstalledService(name, &state);
  if (error != ERROR_SUCCESS) return error;
  if (!state.running) return ERROR_SERVICE_NOT_ACTIVE;
  int signal = SIGTERM;
  DWORD wanted = SERVICE_STOPPED;
  if (control == ServiceControl::Stop) {
    // A service that is still starting may accept a stop later, so it gets a different error from
    // one that does not take stops.
    if (!(state.controls & SERVICE_ACCEPT_STOP)) {
      return state.state == SERVICE_START_PENDING ? ERROR_SERVICE_CANNOT_ACCEPT_CTRL : ERROR_INVALID_SERVICE_CONTROL;
    }
  } else {
    if (state.state == SERVICE_START_PENDING) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    if (!(state.controls & SERVICE_ACCEPT_PAUSE_CONTINUE)) return ERROR_INVALID_SERVICE_CONTROL;
    if (state.state != SERVICE_RUNNING && state.state != SERVICE_PAUSED) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    signal = control == ServiceControl::Pause ? SIGUSR1 : SIGUSR2;
    wanted = control == ServiceControl::Pause ? SERVICE_PAUSED : SERVICE_RUNNING;
  }
  // kill treats 0 and negative pids as process groups, and pid 1 is init, so none of these may be
  // signalled.
  if (state.pid <= 1) return ERROR_SERVICE_NOT_ACTIVE;
  if (::kill(state.pid, signal) != 0) return errno == ESRCH ? ERROR_SERVICE_NOT_ACTIVE : Win32ErrorFromErrno(errno);
  return WaitForServiceState(name, wanted, timeoutMs);
}

}  // namespace zv::win32
