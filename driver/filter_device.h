// CEFilterDevice: a device of the driver attached above another device. It hands on every request it does not
// handle itself: skipping its own stack location, forwarding with a completion routine, or forwarding reads
// and writes with accounting for its load estimator.
#pragma once

#include "driver/device.h"
#include "driver/io_accounting.h"
#include "driver/stress_level.h"

struct FilterContext : DeviceContext {
  CStressLevel Load;
};

class CEFilterDevice {
 public:
  // Unset handlers become pass-through, the default completion handler is set unless one is; the device takes
  // over the lower device's type, sector size and I/O flags. False (traced) when the attach fails.
  static bool AttachTo(FilterContext* context, PDEVICE_OBJECT target);
  // Leaves the stack. The lower device stays referenced until the device object goes, for handlers that
  // read it before.
  static void DetachMe(PDEVICE_OBJECT device);

  static NTSTATUS PassThrough(DeviceContext* context, PIRP request);
  // The completion handler runs with `completionContext`; for a read or a write that must be an IoAccounting.
  static NTSTATUS ForwardWithCompletion(DeviceContext* context, PIRP request, bool useCompletion,
                                        PVOID completionContext);
  // Reads and writes. `accounting` is the request's context (none for a request the driver does not track).
  static NTSTATUS ForwardWithAccounting(FilterContext* context, PIRP request, IoAccounting* accounting);

  // Only carries the lower driver's pending mark up.
  static NTSTATUS DefaultCompletion(DeviceContext* context, PIRP request, PVOID completionContext);

 private:
  static NTSTATUS CallLower(PDEVICE_OBJECT lower, PIRP request);
  static NTSTATUS OnComplete(PDEVICE_OBJECT device, PIRP request, PVOID completionContext);
};
