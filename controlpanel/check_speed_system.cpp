#include "controlpanel/check_speed_system.h"

#include "common/driver_requests.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/process_api.h"
#include "platform/win32/sync_api.h"

namespace zv {

namespace {

// The service's idle test counts the machine busy while this event is set; only the service creates it.
constexpr char16_t kNonIdleEventName[] = u"Global\\ZenvaroNonIdleEvent";

}  // namespace

DriverCheckSpeedSystem::~DriverCheckSpeedSystem() {
  if (m_nonIdleEvent) ::CloseHandle(m_nonIdleEvent);
}

DWORD DriverCheckSpeedSystem::TickCount() { return ::GetTickCount(); }

void DriverCheckSpeedSystem::Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }

std::optional<ULONG> DriverCheckSpeedSystem::LoadedCacheMask() {
  VolumeListRequest request;
  if (!request.TryQuery(DIO_NT_ENUM_VOLUMES_EX)) return std::nullopt;
  return request.OutRecord.CacheLoadedMask;
}

bool DriverCheckSpeedSystem::MarkMachineBusy() {
  if (!m_nonIdleEvent) m_nonIdleEvent = ::OpenEventW(EVENT_ALL_ACCESS, FALSE, kNonIdleEventName);
  return m_nonIdleEvent && ::SetEvent(m_nonIdleEvent);
}

void DriverCheckSpeedSystem::UnmarkMachineBusy() {
  if (m_nonIdleEvent) ::ResetEvent(m_nonIdleEvent);
}

}  // namespace zv
