// CEDevice: what every device object of the driver shares. Its context (the device extension) names the
// driver as owner, the device's kind, the device below it, the 28 request handlers and the completion handler.
// A device counts the requests inside it (handlers running, completions still to come); deleting it only
// marks it, and the device object goes when the last of them has left.
#pragma once

#include <new>
#include <type_traits>

#include "platform/nt/irp.h"
#include "platform/nt/work_item.h"

enum : USHORT {
  DEVICE_KIND_PLAIN = 0,
  DEVICE_KIND_CONTROL = 1,
  DEVICE_KIND_FS_FILTER = 2,
  DEVICE_KIND_VOLUME_FILTER = 3,
};

constexpr ULONG DEVICE_HANDLER_COUNT = IRP_MJ_MAXIMUM_FUNCTION + 1;

struct DeviceContext;
using PDEVICE_HANDLER = NTSTATUS (*)(DeviceContext* context, PIRP request);
using PCOMPLETION_HANDLER = NTSTATUS (*)(DeviceContext* context, PIRP request, PVOID completionContext);

struct DeviceContext {
  const void* OwnerMark;
  USHORT Kind;
  PDEVICE_OBJECT LowerDevice;  // changed and read atomically: LowerDeviceOf
  PDEVICE_OBJECT OwnDevice;
  PUNICODE_STRING LinkName;
  PDEVICE_HANDLER Handlers[DEVICE_HANDLER_COUNT];
  PDEVICE_OBJECT WorkItemDevice;
  PCOMPLETION_HANDLER OnCompletion;
  // Requests inside the device, plus one until the device is deleted.
  LONG InFlight;
  // The device below, kept referenced from detaching until the device goes, for handlers still running.
  PDEVICE_OBJECT DetachedLower;
  WORK_QUEUE_ITEM DeleteItem;
};

class CEDevice {
 public:
  // A device whose context is a value-initialised `Context` (DeviceContext or derived), filled in as a plain
  // device: kind 0, every handler not implemented. Names are without their "\Device\" and "\DosDevices\"
  // prefixes; the link is made only with both names. nullptr (traced) on failure.
  template <class Context>
  static PDEVICE_OBJECT CreateDevice(PCWSTR deviceName, PCWSTR linkName, ULONG flags) {
    static_assert(std::is_base_of_v<DeviceContext, Context> && std::is_trivially_destructible_v<Context>);
    PUNICODE_STRING link = nullptr;
    PDEVICE_OBJECT device = CreateDeviceObject(sizeof(Context), deviceName, linkName, flags, &link);
    if (device != nullptr) Initialize(new (device->DeviceExtension) Context(), device, link);
    return device;
  }
  // Deletes the symbolic link and the device object once no request is inside the device any more.
  static void DeleteDevice(PDEVICE_OBJECT device);

  // The context of one of the driver's devices, else nullptr.
  static DeviceContext* ContextOf(PDEVICE_OBJECT device);
  // ... that is attached to a lower device.
  static DeviceContext* AttachedContextOf(PDEVICE_OBJECT device);
  // ... that is an attached volume filter.
  static DeviceContext* VolumeFilterContextOf(PDEVICE_OBJECT device);

  static PDEVICE_OBJECT LowerDeviceOf(const DeviceContext* context);
  // The first device of the driver in the chain above `base` (a volume filter only, when asked), referenced;
  // nullptr when there is none.
  static PDEVICE_OBJECT OwnDeviceAbove(PDEVICE_OBJECT base, bool volumeFilterOnly);

  static void Complete(PIRP request, NTSTATUS status);
  static NTSTATUS NotImplemented(DeviceContext* context, PIRP request);

  // A request enters the device (a handler runs, or a completion is due) and leaves it.
  static void EnterRequest(DeviceContext* context);
  // Enters only a device that is not being destroyed.
  static bool TryEnterRequest(DeviceContext* context);
  static void LeaveRequest(DeviceContext* context);

 private:
  static PDEVICE_OBJECT CreateDeviceObject(ULONG contextSize, PCWSTR deviceName, PCWSTR linkName, ULONG flags,
                                          PUNICODE_STRING* link);
  static void Initialize(DeviceContext* context, PDEVICE_OBJECT device, PUNICODE_STRING link);
  static void Destroy(DeviceContext* context);
  static void DestroyWi(PVOID context);
};
