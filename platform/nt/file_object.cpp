#include "platform/nt/file_object.h"

#include "platform/nt/io_manager.h"
#include "platform/nt/pool.h"

namespace {

constexpr CSHORT IO_TYPE_FILE = 5;

// The last reference to an opened file object closes the open in its file system or device.
void DeleteFile(PVOID body) {
  auto* file = static_cast<PFILE_OBJECT>(body);
  if (file->Flags & FO_HANDLE_CREATED) {
    PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file);
    PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp != nullptr) {
      PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
      next->MajorFunction = IRP_MJ_CLOSE;
      next->FileObject = file;
      irp->Tail.Overlay.OriginalFileObject = file;
      irp->Flags = IRP_CLOSE_OPERATION | IRP_SYNCHRONOUS_API;
      zvnt::detail::SendOwnPacket(top, irp);
    }
  }
  ObDereferenceObject(file->DeviceObject);
}

const zvnt::ObjectType g_fileType{"File", zvnt::PoolTag("File"), &DeleteFile};
POBJECT_TYPE g_fileTypePointer = &g_fileType;

}  // namespace

POBJECT_TYPE* IoFileObjectType = &g_fileTypePointer;

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT file) {
  PDEVICE_OBJECT device = file->DeviceObject;
  if (file->Vpb != nullptr && file->Vpb->DeviceObject != nullptr) device = file->Vpb->DeviceObject;
  return IoGetAttachedDevice(device);
}

namespace zvnt {

PFILE_OBJECT CreateFileObject(PDEVICE_OBJECT device) {
  auto* file = static_cast<PFILE_OBJECT>(ObCreateObject(&g_fileType, sizeof(FILE_OBJECT)));
  if (file == nullptr) return nullptr;
  file->Type = IO_TYPE_FILE;
  file->Size = sizeof(FILE_OBJECT);
  ObReferenceObject(device);
  file->DeviceObject = device;
  file->Vpb = device->Vpb;
  KeInitializeEvent(&file->Event, SynchronizationEvent, FALSE);
  return file;
}

}  // namespace zvnt
