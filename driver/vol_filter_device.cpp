#include "driver/vol_filter_device.h"

#include "driver/trace_channel.h"

bool CEVolFilterDevice::Initialize(PVPB vpb) {
  PDEVICE_OBJECT realDevice = vpb->RealDevice;
  if (realDevice == nullptr) {
    etrace.Write(TRACE_ERROR, "CEVolFilterDevice:Initialize: No storage device\n");
    return false;
  }
  PDEVICE_OBJECT device = CEDevice::CreateDevice<VolumeFilterContext>(nullptr, nullptr, 0);
  if (device == nullptr) return false;
  auto* context = static_cast<VolumeFilterContext*>(device->DeviceExtension);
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
  MakeVolFilterLink(context);
  if (!CEFilterDevice::AttachTo(context, vpb->DeviceObject)) {
    CEDevice::DeleteDevice(device);
    return false;
  }
  const bool removable = (context->StorageCharacteristics & FILE_REMOVABLE_MEDIA) != 0;
  context->Load.SetIdentity(context->Vsn, !removable);
  context->Locked = 0;
  context->Kind = DEVICE_KIND_VOLUME_FILTER;
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  etrace.Write(TRACE_INFORMATION, "CEVolFilterDevice:Initialize: Complete\n");
  return true;
}

void CEVolFilterDevice::Terminate(VolumeFilterContext* context) {
  PDEVICE_OBJECT device = context->OwnDevice;
  CEFilterDevice::DetachMe(device);
  CEDevice::DeleteDevice(device);
}

NTSTATUS CEVolFilterDevice::PostOperation(DeviceContext* context, PIRP request, PVOID completionContext) {
  auto* volume = static_cast<VolumeFilterContext*>(context);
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
