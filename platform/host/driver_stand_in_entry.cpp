#include "platform/host/driver_stand_in_entry.h"

#include "driver/driver_parameters.h"
#include "driver/edriver.h"
#include "driver/fast_io_detach.h"
#include "driver/lookaside_lists.h"
#include "driver/trace_channel.h"
#include "platform/nt/fast_io_dispatch.h"
#include "platform/nt/unicode_string.h"

namespace zv {

NTSTATUS StandInDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  static FAST_IO_DISPATCH fastIo{};
  etrace.Create("zvdrv", TRACE_TO_DEBUGGER, TRACE_WARNING, 5, 0, nullptr);
  SetDriverServiceKey(zvnt::View(*registryPath));
  NTSTATUS status = CreateLookasideLists();
  if (!NT_SUCCESS(status)) return status;
  fastIo.SizeOfFastIoDispatch = sizeof(FAST_IO_DISPATCH);
  fastIo.FastIoDetachDevice = &FastIoDetachDevice;
  driver->FastIoDispatch = &fastIo;
  auto* edriver = new CEDriver(driver, 6, 1);  // lives as long as the driver: it has no unload routine
  edriver->InstallDispatch();
  return edriver->RegisterForFileSystems();
}

}  // namespace zv
