/*
 * Keeps a list of devices that want to hear of shutdown and sends each one IRP_MJ_SHUTDOWN, in
 * order of registration. The list holds a reference per entry, released on unregistering or handed
 * to the request when it is sent. The lock covers the list but not the requests.
 */
#include "platform/nt/shutdown_notification.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/nt/bounded_request.h"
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
  // This may be the last reference, so it is released outside the lock, where any clean-up it sets
  // off cannot block on g_lock.
  ObDereferenceObject(found);
}

namespace zvnt {

ULONG SendShutdownRequests(ULONG timeoutMs) {
  std::vector<PDEVICE_OBJECT> devices;
  {
    std::lock_guard<std::mutex> g(g_lock);
    // Taking the whole list empties it, so a second call does not repeat the requests, and a
    // driver may unregister while handling one without deadlock.
    devices.swap(g_devices);
  }
  ULONG late = 0;
  for (PDEVICE_OBJECT device : devices) {
    device->Flags &= ~DO_SHUTDOWN_REGISTERED;
    auto request = std::make_unique<DeviceRequest>(device);  // takes over the registration's reference
    PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_SHUTDOWN, device, nullptr, 0, nullptr, &request->Done,
                                            &request->Result);
    // Only timeouts are counted; a device that answers with an error is not late.
    if (irp != nullptr && CallAndWait(device, irp, request, timeoutMs) == STATUS_IO_TIMEOUT) ++late;
  }
  return late;
}

}  // namespace zvnt
