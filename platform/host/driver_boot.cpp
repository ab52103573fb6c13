#include "platform/host/driver_boot.h"

#include "driver/cache_file_system.h"
#include "driver/driver_admin_group.h"
#include "driver/driver_entry.h"
#include "platform/host/admin_group.h"
#include "platform/nt/registry_store.h"
#include "platform/nt/shutdown_notification.h"
#include "platform/nt/unicode_string.h"

namespace zv {

NTSTATUS DriverBoot::Start() {
  // The service key exists once the driver is installed; the driver makes "Parameters" when it writes there.
  NTSTATUS status = zvnt::CreateRegistryKeyPath(zvnt::CurrentRegistryStore(), DRIVER_SERVICE_KEY);
  if (!NT_SUCCESS(status)) return status;
  if (m_driver == nullptr) m_driver = zvnt::CreateDriverObject(DRIVER_OBJECT_NAME);
  if (m_driver == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  // Cache files owned by root and the admin group load, as the control socket trusts the same group.
  const std::optional<gid_t> adminGroup = AdminGroupId();
  SetDriverAdminGroup(adminGroup ? static_cast<ULONG>(*adminGroup) : NO_ADMIN_GROUP);
  UNICODE_STRING registryPath;
  RtlInitUnicodeString(&registryPath, DRIVER_SERVICE_KEY);
  return DriverEntry(m_driver, &registryPath);
}

ULONG DriverBoot::Shutdown(ULONG timeoutMs) {
  if (m_driver == nullptr) return 0;
  return zvnt::SendShutdownRequests(timeoutMs);
}

}  // namespace zv
