// After a service run that did not end cleanly, a memory cache may be what brought the machine down: every
// enabled memory cache (managed or unmanaged memory) is switched off on the driver; device caches stay.
#pragma once

namespace zv {

// False when the volume list cannot be had; the volumes that refuse the toggle are passed over.
bool SwitchOffMemoryCaches();

}  // namespace zv
