/*
 * Creates the driver's device objects, recognises them among foreign ones and destroys them once
 * nobody uses them. A new device gets its context from Initialize with a count of 1; requests
 * raise and lower that count, and DeleteDevice gives up the initial 1. Whoever brings it to 0
 * triggers Destroy, at passive level or through a work item. The lookup methods rely on the owner
 * mark in the context, so a device is not recognised before Initialize has run.
 */
#include "driver/device.h"

#include "driver/counted_string.h"
#include "driver/edriver.h"
#include "driver/trace_channel.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/irql.h"

namespace {

// prefix followed by name; nullptr without memory.
PUNICODE_STRING PrefixedName(PCWSTR prefix, PCWSTR name) {
  // The extra WCHAR is room for the terminator. A counted string holds its sizes in 16 bits, so a
  // longer text is refused before the cast could cut it.
  const ULONG bytes = WideTextBytes(prefix) + WideTextBytes(name) + sizeof(WCHAR);
  if (bytes > 0xFFFF) return nullptr;
  PUNICODE_STRING string = AllocateCountedString(static_cast<USHORT>(bytes), false);
  if (string == nullptr) return nullptr;
  RtlAppendUnicodeToString(string, prefix);
  RtlAppendUnicodeToString(string, name);
  TerminateCountedString(string);
  return string;
}

}  // namespace

// The caller must set *link to nullptr beforehand, because it is written only when linkName is
// given but read in either case. On success the link string belongs to the caller; on failure it
// is freed and *link is null again.
PDEVICE_OBJECT CEDevice::CreateDeviceObject(ULONG contextSize, PCWSTR deviceName, PCWSTR linkName, ULONG flags,
                                            PUNICODE_STRING* link) {
  PUNICODE_STRING name = nullptr;
  if (deviceName != nullptr) {
    name = PrefixedName(u"\\Device\\", deviceName);
    if (name == nullptr) {
      etrace.Write(TRACE_ERROR, "CEDevice:CreateDevice: No memory for device name\n");
      return nullptr;
    }
  }
  if (linkName != nullptr) {
    *link = PrefixedName(u"\\DosDevices\\", linkName);
    if (*link == nullptr) {
      etrace.Write(TRACE_ERROR, "CEDevice:CreateDevice: No memory for device link name\n");
      if (name != nullptr) FreeCountedString(name);
      return nullptr;
    }
  }
  PDEVICE_OBJECT device = nullptr;
  NTSTATUS status =
      IoCreateDevice(g_Driver->DriverObject(), contextSize, name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_ERROR, "CEDevice:CreateDevice: Cannot create\n");
    device = nullptr;
  } else if (name != nullptr && *link != nullptr && !NT_SUCCESS(IoCreateSymbolicLink(*link, name))) {
    etrace.Write(TRACE_ERROR, "CEDevice:CreateDevice: Cannot create symbolic link\n");
    IoDeleteDevice(device);
    device = nullptr;
  }
  // The I/O manager keeps its own copy of the device name, so this one is freed on success too.
  // The link string stays, since Destroy needs it to remove the symbolic link.
  if (name != nullptr) FreeCountedString(name);
  if (device == nullptr && *link != nullptr) {
    FreeCountedString(*link);
    *link = nullptr;
  }
  if (device != nullptr) device->Flags |= flags;
  return device;
}

void CEDevice::Initialize(DeviceContext* context, PDEVICE_OBJECT device, PUNICODE_STRING link) {
  context->OwnerMark = g_Driver;
  context->Kind = DEVICE_KIND_PLAIN;
  context->LowerDevice = nullptr;
  context->OwnDevice = device;
  context->LinkName = link;
  // Every slot gets a handler, so a request nobody overrides is completed with an error instead of
  // calling through an unset pointer.
  for (PDEVICE_HANDLER& handler : context->Handlers) handler = &NotImplemented;
  context->WorkItemDevice = device;
  context->OnCompletion = nullptr;
  // This 1 is the device's own hold, given up by DeleteDevice.
  context->InFlight = 1;
  context->DetachedLower = nullptr;
  etrace.Write(TRACE_INFORMATION, "CEDevice:CreateDevice: Complete\n");
}

// Call it once per device: it gives up the initial count. With requests still running, the device
// lives until the last LeaveRequest.
void CEDevice::DeleteDevice(PDEVICE_OBJECT device) {
  DeviceContext* context = ContextOf(device);
  if (context == nullptr) {
    IoDeleteDevice(device);
    return;
  }
  LeaveRequest(context);
}

// Only for callers that already know the count is above 0; others must use TryEnterRequest.
void CEDevice::EnterRequest(DeviceContext* context) { InterlockedIncrement(&context->InFlight); }

bool CEDevice::TryEnterRequest(DeviceContext* context) {
  // Once the count has reached zero the device is being destroyed; a caller still holding a reference to it
  // must not bring it back to life and destroy it a second time.
  LONG seen = __atomic_load_n(&context->InFlight, __ATOMIC_ACQUIRE);
  // Raises the count only from the value last seen. If 2 was seen but another thread has made it
  // 1, the exchange returns 1 and the loop tries 1 to 2; on 0 it gives up.
  while (seen != 0) {
    const LONG before = InterlockedCompareExchange(&context->InFlight, seen + 1, seen);
    if (before == seen) return true;
    seen = before;
  }
  return false;
}

// The caller must not touch the context afterwards, as it may be gone.
void CEDevice::LeaveRequest(DeviceContext* context) {
  if (InterlockedDecrement(&context->InFlight) != 0) return;
  // IoDeleteDevice runs at passive level only; the last completion may come at dispatch level.
  if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
    Destroy(context);
    return;
  }
  // The work item lives inside the context, so queueing needs no memory; the context stays until
  // Destroy deletes the device.
  ExInitializeWorkItem(&context->DeleteItem, &DestroyWi, context);
  ExQueueWorkItem(&context->DeleteItem, DelayedWorkQueue);
}

void CEDevice::DestroyWi(PVOID context) { Destroy(static_cast<DeviceContext*>(context)); }

// The link goes first, so its name no longer leads to a device being deleted. IoDeleteDevice comes
// last because it frees the extension that holds the context.
void CEDevice::Destroy(DeviceContext* context) {
  PDEVICE_OBJECT device = context->OwnDevice;
  if (context->LinkName != nullptr) {
    IoDeleteSymbolicLink(context->LinkName);
    FreeCountedString(context->LinkName);
    context->LinkName = nullptr;
  }
  if (context->DetachedLower != nullptr) ObDereferenceObject(context->DetachedLower);
  IoDeleteDevice(device);
  etrace.Write(TRACE_INFORMATION, "CEDevice:DeleteDevice: Complete\n");
}

// The driver object is compared before the extension is read, because another driver's extension
// has a layout unknown here.
DeviceContext* CEDevice::ContextOf(PDEVICE_OBJECT device) {
  if (device == nullptr || g_Driver == nullptr || device->DriverObject != g_Driver->DriverObject()) return nullptr;
  auto* context = static_cast<DeviceContext*>(device->DeviceExtension);
  return context != nullptr && context->OwnerMark == g_Driver ? context : nullptr;
}

DeviceContext* CEDevice::AttachedContextOf(PDEVICE_OBJECT device) {
  DeviceContext* context = ContextOf(device);
  return context != nullptr && LowerDeviceOf(context) != nullptr ? context : nullptr;
}

DeviceContext* CEDevice::VolumeFilterContextOf(PDEVICE_OBJECT device) {
  DeviceContext* context = AttachedContextOf(device);
  return context != nullptr && context->Kind == DEVICE_KIND_VOLUME_FILTER ? context : nullptr;
}

PDEVICE_OBJECT CEDevice::LowerDeviceOf(const DeviceContext* context) {
  return static_cast<PDEVICE_OBJECT>(__atomic_load_n(&context->LowerDevice, __ATOMIC_ACQUIRE));
}

void CEDevice::Complete(PIRP request, NTSTATUS status) {
  request->IoStatus.Status = status;
  IoCompleteRequest(request, IO_NO_INCREMENT);
}

NTSTATUS CEDevice::NotImplemented(DeviceContext*, PIRP request) {
  Complete(request, STATUS_NOT_IMPLEMENTED);
  return STATUS_NOT_IMPLEMENTED;
}

// Walks from the top of the stack down to base and returns the matching device nearest to it, or
// nullptr. The result carries a reference the caller must drop. With own A above base, a foreign B
// above it and own C on top, C is found first, then released when A replaces it.
PDEVICE_OBJECT CEDevice::OwnDeviceAbove(PDEVICE_OBJECT base, bool volumeFilterOnly) {
  PDEVICE_OBJECT found = nullptr;
  PDEVICE_OBJECT device = IoGetAttachedDeviceReference(base);
  while (device != base) {
    DeviceContext* context = ContextOf(device);
    if (context != nullptr && (!volumeFilterOnly || context->Kind == DEVICE_KIND_VOLUME_FILTER)) {
      if (found != nullptr) ObDereferenceObject(found);
      found = device;  // keeps walking down: the one nearest the base wins
    }
    PDEVICE_OBJECT lower = IoGetLowerDeviceObject(device);
    // The found device keeps its reference while the walk goes on; the others are released once
    // the next lower one is held.
    if (device != found) ObDereferenceObject(device);
    if (lower == nullptr) return found;
    device = lower;
  }
  ObDereferenceObject(device);
  return found;
}
