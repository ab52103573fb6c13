/*
 * Creates file objects and ties their lifetime to the file system's requests. Closing the last
 * handle sends a cleanup packet, and dropping the last reference sends a close packet and then
 * releases what the object holds. Both are sent only once FO_HANDLE_CREATED is set, so an open
 * that failed is discarded silently.
 */
#include "platform/nt/file_object.h"

#include "platform/nt/io_manager.h"
#include "platform/nt/pool.h"

namespace {

constexpr CSHORT IO_TYPE_FILE = 5;

void SendToFileSystem(PFILE_OBJECT file, UCHAR majorFunction, ULONG flags) {
  PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  if (irp == nullptr) return;
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = majorFunction;
  next->FileObject = file;
  irp->Tail.Overlay.OriginalFileObject = file;
  irp->Flags = flags | IRP_SYNCHRONOUS_API;
  zvnt::detail::SendOwnPacket(top, irp);
}

// The last handle of an opened file object ends the open's use of the file (share access, delete on close).
void CloseLastHandle(PVOID body) {
  auto* file = static_cast<PFILE_OBJECT>(body);
  // FO_CLEANUP_COMPLETE keeps the cleanup from being sent twice.
  if ((file->Flags & FO_HANDLE_CREATED) && !(file->Flags & FO_CLEANUP_COMPLETE)) {
    SendToFileSystem(file, IRP_MJ_CLEANUP, 0);
    file->Flags |= FO_CLEANUP_COMPLETE;
  }
}

// The last reference to an opened file object closes the open in its file system or device.
void DeleteFile(PVOID body) {
  auto* file = static_cast<PFILE_OBJECT>(body);
  // The close goes out first because its handling may still use the name, the related file and the
  // device, which are released below.
  if (file->Flags & FO_HANDLE_CREATED) SendToFileSystem(file, IRP_MJ_CLOSE, IRP_CLOSE_OPERATION);
  if (file->FileName.Buffer != nullptr) ExFreePool(file->FileName.Buffer);
  if (file->RelatedFileObject != nullptr) ObDereferenceObject(file->RelatedFileObject);
  ObDereferenceObject(file->DeviceObject);
}

const zvnt::ObjectType g_fileType{"File", zvnt::PoolTag("File"), &DeleteFile, &CloseLastHandle};
POBJECT_TYPE g_fileTypePointer = &g_fileType;

}  // namespace

POBJECT_TYPE* IoFileObjectType = &g_fileTypePointer;

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT file) {
  PDEVICE_OBJECT device = file->DeviceObject;
  // With a volume mounted, requests go to the file system's device rather than the disk's; without
  // one, the device itself is the starting point.
  if (file->Vpb != nullptr && file->Vpb->DeviceObject != nullptr) device = file->Vpb->DeviceObject;
  return IoGetAttachedDevice(device);
}

namespace zvnt {

PFILE_OBJECT CreateFileObject(PDEVICE_OBJECT device) {
  auto* file = static_cast<PFILE_OBJECT>(ObCreateObject(&g_fileType, sizeof(FILE_OBJECT)));
  if (file == nullptr) return nullptr;
  file->Type = IO_TYPE_FILE;
  file->Size = sizeof(FILE_OBJECT);
  // Balanced by the last dereference in DeleteFile.
  ObReferenceObject(device);
  file->DeviceObject = device;
  file->Vpb = device->Vpb;
  KeInitializeEvent(&file->Event, SynchronizationEvent, FALSE);
  return file;
}

}  // namespace zvnt
