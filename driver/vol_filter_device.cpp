/*
 * Sets up a volume's filter, takes it down and routes its completed requests. Initialize prepares
 * the context fully, attaches above the file system, then makes the filter known to the volume
 * table and last to the cache manager. Terminate leaves the table and the cache manager first,
 * then the stack, and deletes the device at the end. PostOperation sends each completed request to
 * the step that belongs to its major code, so its cases and the handler table set in Initialize
 * have to be kept in step.
 */
#include "driver/vol_filter_device.h"

#include <cstring>
#include <new>
#include <string_view>

#include "driver/counted_string.h"
#include "driver/ctrl_device.h"
#include "driver/data_cache.h"
#include "driver/driver_pool.h"
#include "driver/edriver.h"
#include "driver/trace_channel.h"
#include "driver/volume_info.h"

namespace {

// The real device's name, at most NATIVE_NAME_CHARS characters, into the context.
bool TakeNativeName(VolumeFilterContext* context, PDEVICE_OBJECT realDevice) {
  // Room for the structure, 64 characters and the NUL. A longer name makes the query fail, so the
  // copy below, with its NUL at index 64 at most, fits the 65 characters of NativeName.
  constexpr ULONG room = sizeof(OBJECT_NAME_INFORMATION) + (NATIVE_NAME_CHARS + 1) * sizeof(WCHAR);
  auto* info = static_cast<POBJECT_NAME_INFORMATION>(ZvAllocatePool(room, true));
  if (info == nullptr) {
    etrace.Write(TRACE_ERROR, "CEVolFilterDevice:Initialize: No memory for native name\n");
    return false;
  }
  ULONG needed = 0;
  const NTSTATUS status = ObQueryNameString(realDevice, info, room, &needed);
  // An object without a name gives success with an empty name, so the length is checked too.
  const bool named = NT_SUCCESS(status) && info->Name.Length != 0;
  if (named) {
    std::memcpy(context->NativeName, info->Name.Buffer, info->Name.Length);
    context->NativeName[info->Name.Length / sizeof(WCHAR)] = 0;
    context->NativeNameLength = info->Name.Length;
  } else {
    etrace.Write(TRACE_ERROR, "CEVolFilterDevice:Initialize: Cannot get native device name\n");
  }
  ZvFreePool(info);
  return named;
}

// "\Device\X\": the volume's root, as a counted string.
PUNICODE_STRING VolumeRootName(const VolumeFilterContext* context) {
  const USHORT length = context->NativeNameLength;
  if (length == 0) return nullptr;
  // One character more than the name, for the backslash: "\Device\HarddiskVolume3" has 46 bytes,
  // so the backslash goes to index 23 and the length becomes 48.
  PUNICODE_STRING name = AllocateCountedString(static_cast<USHORT>(length + sizeof(WCHAR)), true);
  if (name == nullptr) return nullptr;
  std::memcpy(name->Buffer, context->NativeName, length);
  name->Buffer[length / sizeof(WCHAR)] = u'\\';
  name->Length = static_cast<USHORT>(length + sizeof(WCHAR));
  return name;
}

}  // namespace

bool CEVolFilterDevice::Initialize(PVPB vpb) {
  PDEVICE_OBJECT realDevice = vpb->RealDevice;
  if (realDevice == nullptr) {
    etrace.Write(TRACE_ERROR, "CEVolFilterDevice:Initialize: No storage device\n");
    return false;
  }
  PDEVICE_OBJECT device = CEDevice::CreateDevice<VolumeFilterContext>(nullptr, nullptr, 0);
  if (device == nullptr) return false;
  auto* context = static_cast<VolumeFilterContext*>(device->DeviceExtension);
  if (!TakeNativeName(context, realDevice)) {
    CEDevice::DeleteDevice(device);
    return false;
  }
  // Handlers, trackers and the link must all be ready before AttachTo, because requests can arrive
  // as soon as the filter is in the stack.
  context->Handlers[IRP_MJ_CREATE] = &Create;
  context->Handlers[IRP_MJ_CLOSE] = &Close;
  context->Handlers[IRP_MJ_READ] = &Read;
  context->Handlers[IRP_MJ_WRITE] = &Write;
  context->Handlers[IRP_MJ_SET_INFORMATION] = &SetInformation;
  context->Handlers[IRP_MJ_FILE_SYSTEM_CONTROL] = &FileSystemControl;
  context->Handlers[IRP_MJ_LOCK_CONTROL] = &LockControl;
  context->Handlers[IRP_MJ_CLEANUP] = &Cleanup;
  context->Handlers[IRP_MJ_PNP] = &Pnp;
  context->OnCompletion = &PostOperation;
  context->Vsn = vpb->SerialNumber;
  context->OfflineReaders.Initialize(context->Vsn);
  context->ExclusiveHandles.Initialize(context->Vsn);
  context->CacheExtenders.Initialize(context->Vsn);
  context->StorageCharacteristics = realDevice->Characteristics;
  context->ReleasePending = 0;
  // Stands until the volume table gives a slot; if it gives none, lookups go by the serial number.
  context->SlotHint = NO_SLOT_HINT;
  MakeVolFilterLink(context);
  if (!CEFilterDevice::AttachTo(context, vpb->DeviceObject)) {
    // Neither the volume table nor the cache manager knows the device yet, so deleting it undoes
    // everything.
    CEDevice::DeleteDevice(device);
    return false;
  }
  const bool removable = (context->StorageCharacteristics & FILE_REMOVABLE_MEDIA) != 0;
  context->Load.SetIdentity(context->Vsn, !removable);

  const DriverParts& parts = g_Driver->Parts();
  const std::u16string_view label(vpb->VolumeLabel, vpb->VolumeLabelLength / sizeof(WCHAR));
  const std::u16string_view nativeName(context->NativeName, context->NativeNameLength / sizeof(WCHAR));
  const LONG hint =
      parts.VolumeTable->AddItem(device, removable ? VF_REMOVABLE : 0, context->Vsn, label, nativeName);
  if (hint != NO_VOLUME_HINT) context->SlotHint = static_cast<USHORT>(hint);

  context->Locked = 0;
  // CVolumeFilters accepts a device as a filter only by this kind, so it must be set before
  // PostMount hands the device to the cache manager.
  context->Kind = DEVICE_KIND_VOLUME_FILTER;
  parts.Cache->SetCacheFileIndex(context->Vsn);
  // The I/O manager clears this flag only for devices created in DriverEntry. For one made later
  // the driver must do it, or nothing could attach above the device.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  parts.Cache->PostMount(device, MountMode::Mount);
  etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:Initialize: Complete\n");
  return true;
}

CCacheVolumeDevice* CEVolFilterDevice::CacheVolumeOf(VolumeFilterContext* context) { return VolFilterLinkOf(context); }

void CEVolFilterDevice::Terminate(VolumeFilterContext* context) {
  PDEVICE_OBJECT device = context->OwnDevice;
  // A volume dismounted by the one who locked it is opened again afterwards, so that it is mounted and
  // filtered again without waiting for someone else to open it.
  PUNICODE_STRING rootName = nullptr;
  if (__atomic_load_n(&context->Locked, __ATOMIC_ACQUIRE) != 0 && !CECtrlDevice::ShuttingDown()) {
    // The name is copied now because NativeName lies in the device extension, which goes with the
    // device below.
    rootName = VolumeRootName(context);
    if (rootName == nullptr) etrace.Write(TRACE_WARNING, "CEVolFilterDevice:Terminate: No memory for try device name\n");
  }
  const DriverParts& parts = g_Driver->Parts();
  // Out of the table first, so that lookups stop finding a filter that is going. The context must
  // not be touched once DeleteDevice has been called.
  parts.VolumeTable->RemoveItem(device);
  parts.Cache->PostUnmount(device, false, true);
  CEFilterDevice::DetachMe(device);
  CEDevice::DeleteDevice(device);
  // A queued name belongs to the queue; only when queueing fails is it freed here.
  if (rootName != nullptr && !CECtrlDevice::QueueTryAccessVolume(rootName)) FreeCountedString(rootName);
}

NTSTATUS CEVolFilterDevice::PostOperation(DeviceContext* context, PIRP request, PVOID completionContext) {
  auto* volume = static_cast<VolumeFilterContext*>(context);
  // In a completion routine the current stack location is still the filter's own, so it names the
  // major code the handler saw. Pnp has a handler but no case here, so its completion takes the
  // default step.
  switch (IoGetCurrentIrpStackLocation(request)->MajorFunction) {
    case IRP_MJ_CREATE: return PostCreate(volume, request, completionContext);
    case IRP_MJ_CLOSE: return PostClose(volume, request, completionContext);
    case IRP_MJ_READ: return PostRead(volume, request, completionContext);
    case IRP_MJ_WRITE: return PostWrite(volume, request, completionContext);
    case IRP_MJ_SET_INFORMATION: return PostSetInformation(volume, request, completionContext);
    case IRP_MJ_FILE_SYSTEM_CONTROL: return PostFileSystemControl(volume, request, completionContext);
    case IRP_MJ_LOCK_CONTROL: return PostLockControl(volume, request, completionContext);
    case IRP_MJ_CLEANUP: return PostCleanup(volume, request, completionContext);
    default: return CEFilterDevice::DefaultCompletion(context, request, completionContext);
  }
}
