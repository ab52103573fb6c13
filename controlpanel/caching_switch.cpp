/*
 * Stops and resumes caching with one driver request each and keeps no state.
 */
#include "controlpanel/caching_switch.h"

#include "common/driver_requests.h"

namespace zv {

void DriverCachingSwitch::Stop() { SignalRequest().TrySignal(DIO_NT_RESET_CACHE); }

void DriverCachingSwitch::Resume() { SignalRequest().TrySignal(DIO_NT_LOOKUP_CACHE); }

}  // namespace zv
