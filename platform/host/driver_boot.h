// The driver as the system loads it: its driver object "\Driver\Zenvar" and its service key (with the
// "Parameters" sub-key where its settings live) in the machine's registry, then its entry point; at the end
// the shutdown notice to the devices that asked for it. The driver has no unload routine, so nothing of it is
// taken down: its devices go with the process.
#pragma once

#include "platform/nt/device_object.h"
#include "platform/nt/shutdown_notification.h"

namespace zv {

inline constexpr char16_t DRIVER_OBJECT_NAME[] = u"\\Driver\\Zenvar";
inline constexpr char16_t DRIVER_SERVICE_KEY[] = u"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Services\\Zenvar";

class DriverBoot {
 public:
  DriverBoot() = default;
  DriverBoot(const DriverBoot&) = delete;
  DriverBoot& operator=(const DriverBoot&) = delete;

  // The entry point's status; on a failure other than the registry's, the driver object stays as a failed
  // load leaves it. Passive level, with the kernel model's registry in place.
  NTSTATUS Start();
  // The system's shutdown notice: IRP_MJ_SHUTDOWN to every device registered for it (only the driver's live in
  // the daemon), each waited for at most `timeoutMs`. Returns how many did not complete in time.
  ULONG Shutdown(ULONG timeoutMs = zvnt::SHUTDOWN_REQUEST_TIMEOUT_MS);

  PDRIVER_OBJECT Driver() const { return m_driver; }

 private:
  PDRIVER_OBJECT m_driver = nullptr;
};

}  // namespace zv
