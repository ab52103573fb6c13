#include "platform/nt/shutdown_notification.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/nt/io_manager.h"
#include "platform/nt/object_manager.h"

namespace {

std::mutex g_lock;
std::vector<PDEVICE_OBJECT> g_devices;  // each referenced

}  // namespace

NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> g(g_lock);
  ObReferenceObject(device);
  g_devices.push_back(device);
  device->Flags |= DO_SHUTDOWN_REGISTERED;
  return STATUS_SUCCESS;
}

void IoUnregisterShutdownNotification(PDEVICE_OBJECT device) {
  PDEVICE_OBJECT found = nullptr;
  {
    std::lock_guard<std::mutex> g(g_lock);
    auto at = std::find(g_devices.begin(), g_devices.end(), device);
    if (at == g_devices.end()) return;
    found = *at;
    g_devices.erase(at);
    device->Flags &= ~DO_SHUTDOWN_REGISTERED;
  }
  ObDereferenceObject(found);
}

namespace zvnt {

void SendShutdownRequests() {
  std::vector<PDEVICE_OBJECT> devices;
  {
    std::lock_guard<std::mutex> g(g_lock);
    devices.swap(g_devices);
  }
  for (PDEVICE_OBJECT device : devices) {
    device->Flags &= ~DO_SHUTDOWN_REGISTERED;
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp != nullptr) {
      IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_SHUTDOWN;
      detail::SendOwnPacket(device, irp);
    }
    ObDereferenceObject(device);
  }
}

}  // namespace zvnt
