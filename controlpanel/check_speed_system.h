// The read-speed check on the machine: the tick count, the driver's volume list and the service's non-idle
// event.
#pragma once

#include "controlpanel/check_speed_dlg.h"

namespace zv {

class DriverCheckSpeedSystem final : public CheckSpeedSystem {
 public:
  DriverCheckSpeedSystem() = default;
  ~DriverCheckSpeedSystem() override;
  DriverCheckSpeedSystem(const DriverCheckSpeedSystem&) = delete;
  DriverCheckSpeedSystem& operator=(const DriverCheckSpeedSystem&) = delete;

  DWORD TickCount() override;
  void Sleep(DWORD milliseconds) override;
  std::optional<ULONG> LoadedCacheMask() override;
  bool MarkMachineBusy() override;
  void UnmarkMachineBusy() override;

 private:
  HANDLE m_nonIdleEvent = nullptr;
};

}  // namespace zv
