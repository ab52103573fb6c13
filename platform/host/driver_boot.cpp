#include "platform/host/driver_boot.h"

#include <memory>
#include <vector>

#include "driver/cache_file_system.h"
#include "driver/driver_admin_group.h"
#include "driver/driver_entry.h"
#include "platform/host/admin_group.h"
#include "platform/host/bounded_request.h"
#include "platform/nt/registry_store.h"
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

void DriverBoot::Shutdown(ULONG timeoutMs) {
  if (m_driver == nullptr) return;
  std::vector<PDEVICE_OBJECT> registered;
  for (PDEVICE_OBJECT device = m_driver->DeviceObject; device != nullptr; device = device->NextDevice) {
    if (device->Flags & DO_SHUTDOWN_REGISTERED) registered.push_back(device);
  }
  for (PDEVICE_OBJECT device : registered) {
    auto request = std::make_unique<PendingRequest>();
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_SHUTDOWN, device, nullptr, 0, nullptr, &request->Done,
                                            &request->Result);
    if (irp != nullptr) CallAndWait(device, irp, request, timeoutMs);
  }
}

}  // namespace zv
