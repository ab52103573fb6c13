/*
 * Brackets the window's message loop: the machine is marked busy and the cache service stopped
 * before it, and both are undone in reverse order after it. The busy mark is a named event shared
 * with the service.
 */
#include "speedcheck/measure/measure_program.h"

#include "common/null_dacl_security_attributes.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/sync_api.h"
#include "service/idle_detection.h"
#include "service/service_identity.h"

namespace zv::measure {

int RunMeasureProgram(const MeasureProgramPorts& ports) {
  ports.MarkBusy();
  ports.StopCacheService();
  const int result = ports.RunLoop();
  ports.StartCacheService();
  ports.ClearBusy();
  return result;
}

MachineBusyMark::~MachineBusyMark() { Clear(); }

void MachineBusyMark::Set() {
  if (!m_event) m_event = ::OpenEventW(EVENT_ALL_ACCESS, FALSE, NON_IDLE_EVENT_NAME);
  if (!m_event) {
    NullDaclSecurityAttributes security;
    // Manual reset, so the event stays set for every waiter until Clear. The null DACL lets
    // processes under other accounts open it.
    m_event = ::CreateEventW(security.Get(), TRUE, FALSE, NON_IDLE_EVENT_NAME);
  }
  if (m_event) ::SetEvent(m_event);
}

void MachineBusyMark::Clear() {
  // Makes a second call harmless, as when the destructor follows an explicit Clear.
  if (!m_event) return;
  ::ResetEvent(m_event);
  ::CloseHandle(m_event);
  m_event = nullptr;
}

void StopInstalledCacheService() {
  win32::ControlInstalledService(kServiceName, win32::ServiceControl::Stop, win32::kDefaultServiceWaitMs);
}

void StartInstalledCacheService() { win32::StartInstalledService(kServiceName, win32::kDefaultServiceWaitMs); }

}  // namespace zv::measure
