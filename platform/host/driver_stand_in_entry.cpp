/*
 * Opens tracing and passes on the service key from registryPath; the driver object stays unused,
 * so no dispatch routine is set here.
 */
#include "platform/host/driver_stand_in_entry.h"

#include "driver/driver_parameters.h"
#include "driver/trace_channel.h"
#include "platform/nt/unicode_string.h"

namespace zv {

NTSTATUS StandInDriverEntry(PDRIVER_OBJECT, PUNICODE_STRING registryPath) {
  etrace.Create("zvdrv", TRACE_TO_DEBUGGER, TRACE_WARNING, 5, 0, nullptr);
  SetDriverServiceKey(zvnt::View(*registryPath));
  return STATUS_SUCCESS;
}

}  // namespace zv
