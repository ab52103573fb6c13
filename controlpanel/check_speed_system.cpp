/*
 * Gives the read-speed check the system's clock, the driver's mask of loaded caches and the
 * service's non-idle event. The event handle is opened by the first MarkMachineBusy that finds the
 * event, reused afterwards and closed by the destructor.
 */
#include "controlpanel/check_speed_system.h"

#include "common/driver_requests.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/process_api.h"
#include "platform/win32/sync_api.h"
#include "service/idle_detection.h"

namespace zv {

DriverCheckSpeedSystem::~DriverCheckSpeedSystem() {
  if (m_nonIdleEvent) ::CloseHandle(m_nonIdleEvent);
}

DWORD DriverCheckSpeedSystem::TickCount() { return ::GetTickCount(); }

void DriverCheckSpeedSystem::Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }

std::optional<ULONG> DriverCheckSpeedSystem::LoadedCacheMask() {
  VolumeListRequest request;
  if (!request.TryQuery(DIO_NT_ENUM_VOLUMES_EX)) return std::nullopt;
  return ULONG{request.OutRecord.CacheLoadedMask};  // a copy: the record is packed
}

bool DriverCheckSpeedSystem::MarkMachineBusy() {
  // A failed open leaves the handle null, so the next call tries again.
  if (!m_nonIdleEvent) m_nonIdleEvent = ::OpenEventW(EVENT_ALL_ACCESS, FALSE, NON_IDLE_EVENT_NAME);
  return m_nonIdleEvent && ::SetEvent(m_nonIdleEvent);
}

void DriverCheckSpeedSystem::UnmarkMachineBusy() {
  if (m_nonIdleEvent) ::ResetEvent(m_nonIdleEvent);
}

}  // namespace zv
