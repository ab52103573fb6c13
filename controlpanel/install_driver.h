// "-installdriver": the driver's record with the service manager.
#pragma once

#include "platform/base/win_types.h"

namespace zv {

inline constexpr char16_t kDriverServiceName[] = u"Zenvar";
inline constexpr char16_t kDriverDisplayName[] = u"Zenvaro caching filter driver";

// Registers the daemon Zenvar beside this program as the service "Zenvar", started with the system, and as
// its event source. 0, or the Win32 error of the registration (ERROR_SERVICE_EXISTS when it is registered).
DWORD InstallDriverService();

}  // namespace zv
