// Stopping and restarting caching through the driver's control device.
#pragma once

#include "controlpanel/alloc_dlg.h"

namespace zv {

class DriverCachingSwitch : public CachingSwitch {
 public:
  void Stop() override;
  void Resume() override;
};

}  // namespace zv
