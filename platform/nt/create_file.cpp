/*
 * Opens a file by building a file object and sending an IRP_MJ_CREATE packet for it to a device
 * stack. PrepareFileObject resolves the name, mounts the volume and creates the file object;
 * ReferenceBaseDevice then finds the bottom of the stack, and the packet goes either to its top or
 * to a hinted device that InStackOf has found in it. The file object and the target device are
 * held by reference across the send, and the error exits drop what was taken so far. A handle is
 * made only after the create has succeeded.
 */
#include "platform/nt/create_file.h"

#include <cstring>
#include <optional>

#include "platform/nt/fs_registration.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/irql.h"
#include "platform/nt/pool.h"
#include "platform/nt/requestor.h"
#include "platform/nt/vpb.h"

namespace {

constexpr ACCESS_MASK GENERIC_EXECUTE = 0x20000000;
constexpr ACCESS_MASK GENERIC_ALL = 0x10000000;
constexpr ACCESS_MASK FILE_GENERIC_EXECUTE = 0x001200A0;

// File systems see specific rights only.
ACCESS_MASK MapGenericAccess(ACCESS_MASK access) {
  // The generic bits are stripped first and specific rights added back, while specific bits
  // already in the request pass through. For example, GENERIC_EXECUTE with 0x00010000 comes in as
  // 0x20010000 and leaves as 0x001300A0.
  ACCESS_MASK mapped = access & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (access & GENERIC_READ) mapped |= FILE_GENERIC_READ;
  if (access & GENERIC_WRITE) mapped |= FILE_GENERIC_WRITE;
  if (access & GENERIC_EXECUTE) mapped |= FILE_GENERIC_EXECUTE;
  if (access & GENERIC_ALL) mapped |= FILE_ALL_ACCESS;
  return mapped;
}

// Whether `device` is `bottom` or one of the devices attached above it.
bool InStackOf(PDEVICE_OBJECT device, PDEVICE_OBJECT bottom) {
  // This extra reference lets the loop treat every device alike: IoGetLowerDeviceObject also
  // returns its result referenced, so each round drops exactly one. The device passed in must
  // still be valid here.
  ObReferenceObject(device);
  while (device != nullptr) {
    if (device == bottom) {
      ObDereferenceObject(device);
      return true;
    }
    // The lower device is fetched before the current one is released, since the link to it is read
    // from the current device.
    PDEVICE_OBJECT lower = IoGetLowerDeviceObject(device);
    ObDereferenceObject(device);
    device = lower;
  }
  return false;
}

// Gives `out` its own pool copy of the name, without a terminator. An empty name leaves `out`
// untouched and still succeeds.
NTSTATUS CopyName(std::u16string_view name, PUNICODE_STRING out) {
  if (name.empty()) return STATUS_SUCCESS;
  const SIZE_T bytes = name.size() * sizeof(WCHAR);
  // Length is a 16-bit byte count, so 0xFFFE is the largest even value it can hold. A name of
  // 32767 characters takes 65534 bytes and fits; one more gives 65536, which the cast below would
  // turn into 0.
  if (bytes > 0xFFFE) return STATUS_OBJECT_NAME_INVALID;
  out->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, zvnt::PoolTag("IoNm")));
  if (out->Buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(out->Buffer, name.data(), bytes);
  out->Length = out->MaximumLength = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

ULONG FileObjectFlags(ULONG createOptions) {
  ULONG flags = 0;
  // Either synchronous option sets FO_SYNCHRONOUS_IO, and the alertable one adds FO_ALERTABLE_IO
  // on top. FILE_SYNCHRONOUS_IO_NONALERT therefore gives the first flag alone.
  if (createOptions & (FILE_SYNCHRONOUS_IO_ALERT | FILE_SYNCHRONOUS_IO_NONALERT)) flags |= FO_SYNCHRONOUS_IO;
  if (createOptions & FILE_SYNCHRONOUS_IO_ALERT) flags |= FO_ALERTABLE_IO;
  if (createOptions & FILE_NO_INTERMEDIATE_BUFFERING) flags |= FO_NO_INTERMEDIATE_BUFFERING;
  if (createOptions & FILE_WRITE_THROUGH) flags |= FO_WRITE_THROUGH;
  return flags;
}

// The file object for the name, not yet sent: on the volume's real device, or on the related file's device.
NTSTATUS PrepareFileObject(POBJECT_ATTRIBUTES attributes, PFILE_OBJECT* file) {
  const std::u16string_view name =
      attributes->ObjectName != nullptr ? zvnt::View(*attributes->ObjectName) : std::u16string_view();
  PFILE_OBJECT related = nullptr;
  PDEVICE_OBJECT device = nullptr;
  // With a RootDirectory the whole name is kept as the relative name. Otherwise
  // ReferenceDeviceOfPath cuts off the device part: "\Device\Vol1\dir\a.txt" leaves "\dir\a.txt",
  // and "\Device\Vol1" leaves nothing.
  std::u16string_view rest = name;
  if (attributes->RootDirectory != nullptr) {
    PVOID object = nullptr;
    NTSTATUS status =
        ObReferenceObjectByHandle(attributes->RootDirectory, 0, *IoFileObjectType, KernelMode, &object, nullptr);
    if (!NT_SUCCESS(status)) return status;
    related = static_cast<PFILE_OBJECT>(object);
    device = related->DeviceObject;
    // Both branches leave `device` with a reference of its own, so the single release further down
    // fits either case.
    ObReferenceObject(device);
  } else {
    device = zvnt::ReferenceDeviceOfPath(name, &rest);
    if (device == nullptr) return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  // The mount precedes the file object so that ReferenceBaseDevice can later find the file
  // system's device through the VPB.
  NTSTATUS status = zvnt::MountVolume(device);
  PFILE_OBJECT fo = NT_SUCCESS(status) ? zvnt::CreateFileObject(device) : nullptr;
  ObDereferenceObject(device);
  if (fo == nullptr) {
    if (related != nullptr) ObDereferenceObject(related);
    // A null file object has two causes: a failed mount returns its own status, while a successful
    // mount means that creating the object failed.
    return NT_SUCCESS(status) ? STATUS_INSUFFICIENT_RESOURCES : status;
  }
  // The reference to the related file passes to the file object here, which is why the failure
  // path below releases only `fo`.
  fo->RelatedFileObject = related;
  status = CopyName(rest, &fo->FileName);
  if (!NT_SUCCESS(status)) {
    ObDereferenceObject(fo);
    return status;
  }
  *file = fo;
  return STATUS_SUCCESS;
}

// The device at the base of the stack the open goes to: the mounted volume's file-system device, else the file
// object's own device. Referenced under the VPB lock, so that a dismount cannot delete it under the open.
PDEVICE_OBJECT ReferenceBaseDevice(PFILE_OBJECT fo) {
  KIRQL irql;
  IoAcquireVpbSpinLock(&irql);
  // The VPB's device is tested and used under the same lock hold, so it cannot change between the
  // null check and the reference.
  PDEVICE_OBJECT base =
      fo->Vpb != nullptr && fo->Vpb->DeviceObject != nullptr ? fo->Vpb->DeviceObject : fo->DeviceObject;
  ObReferenceObject(base);
  IoReleaseVpbSpinLock(irql);
  return base;
}

}  // namespace

// Runs the whole create: check arguments, prepare the file object, pick the target, send the
// packet, make the handle. The handle is null and Information zero from the start, so a failed
// call leaves no stale values in them.
NTSTATUS IoCreateFileSpecifyDeviceObjectHint(PHANDLE handle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes,
                                             PIO_STATUS_BLOCK iosb, PLARGE_INTEGER, ULONG fileAttributes,
                                             ULONG shareAccess, ULONG disposition, ULONG createOptions,
                                             PVOID eaBuffer, ULONG eaLength, CREATE_FILE_TYPE createFileType,
                                             PVOID, ULONG options, PVOID deviceObject) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "IoCreateFile");
  *handle = nullptr;
  iosb->Information = 0;
  // Options must stay within FILE_VALID_OPTION_FLAGS because they later share one ULONG with the
  // disposition. Asking for both a directory and a non-directory contradicts itself and is refused
  // before anything is allocated.
  if (attributes == nullptr || disposition > FILE_MAXIMUM_DISPOSITION ||
      (createOptions & ~FILE_VALID_OPTION_FLAGS) != 0 || createFileType != CreateFileTypeNone ||
      ((createOptions & FILE_DIRECTORY_FILE) && (createOptions & FILE_NON_DIRECTORY_FILE))) {
    return iosb->Status = STATUS_INVALID_PARAMETER;
  }
  PFILE_OBJECT fo = nullptr;
  NTSTATUS status = PrepareFileObject(attributes, &fo);
  if (!NT_SUCCESS(status)) return iosb->Status = status;
  fo->Flags |= FileObjectFlags(createOptions);
  fo->IgnoreSharing = (options & IO_IGNORE_SHARE_ACCESS_CHECK) != 0;

  PDEVICE_OBJECT base = ReferenceBaseDevice(fo);
  PDEVICE_OBJECT target = nullptr;
  if (deviceObject == nullptr) {
    // Without a hint the packet enters at the top, so every attached filter sees the open.
    target = IoGetAttachedDeviceReference(base);
  } else if (InStackOf(static_cast<PDEVICE_OBJECT>(deviceObject), base)) {
    target = static_cast<PDEVICE_OBJECT>(deviceObject);
    ObReferenceObject(target);
  }
  // The base device was needed only to choose the target, which now has its own reference. A
  // target that is still null means the hint was not in this stack.
  ObDereferenceObject(base);
  if (target == nullptr) {
    ObDereferenceObject(fo);
    return iosb->Status = STATUS_INVALID_DEVICE_OBJECT_PARAMETER;
  }
  // The packet needs one stack location for each device from the target down, so a hint low in the
  // stack gets a smaller packet than the top would.
  PIRP irp = IoAllocateIrp(target->StackSize, FALSE);
  if (irp == nullptr) {
    ObDereferenceObject(target);
    ObDereferenceObject(fo);
    return iosb->Status = STATUS_INSUFFICIENT_RESOURCES;
  }
  // The requestor as the create began, kept until it completes, whichever thread serves it.
  std::optional<zv::CallerIdentity> requestor;
  if (const zv::CallerIdentity* current = zvnt::CurrentRequestor()) requestor = *current;
  // The access state, the security context and the requestor copy are locals that the packet
  // points to, so the create must be finished with them before this function returns.
  ACCESS_STATE accessState{{requestor ? &*requestor : nullptr}};
  IO_SECURITY_CONTEXT security{nullptr, &accessState, MapGenericAccess(desiredAccess), createOptions};
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_CREATE;
  // Lookups are case-sensitive unless the caller passed OBJ_CASE_INSENSITIVE. This assignment must
  // come before the next line, which adds its flag with |=.
  next->Flags = (attributes->Attributes & OBJ_CASE_INSENSITIVE) ? 0 : SL_CASE_SENSITIVE;
  if (options & IO_FORCE_ACCESS_CHECK) next->Flags |= SL_FORCE_ACCESS_CHECK;
  next->FileObject = fo;
  next->Parameters.Create.SecurityContext = &security;
  // The disposition goes in the top byte and the options in the lower 24 bits. Disposition 1 with
  // options 0x20 gives 0x01000020.
  next->Parameters.Create.Options = (disposition << 24) | createOptions;
  next->Parameters.Create.FileAttributes = static_cast<USHORT>(fileAttributes);
  next->Parameters.Create.ShareAccess = static_cast<USHORT>(shareAccess);
  next->Parameters.Create.EaLength = eaLength;
  // The caller's buffer is handed over directly, not copied, so it has to stay valid until the
  // create completes.
  irp->AssociatedIrp.SystemBuffer = eaBuffer;
  irp->Tail.Overlay.OriginalFileObject = fo;
  irp->Flags = IRP_CREATE_OPERATION | IRP_SYNCHRONOUS_API;
  status = zvnt::detail::SendOwnPacket(target, irp, iosb);
  ObDereferenceObject(target);
  // STATUS_REPARSE counts as a success code for NT_SUCCESS, yet no file was opened, so it needs
  // its own test to avoid making a handle.
  if (!NT_SUCCESS(status) || status == STATUS_REPARSE) {
    ObDereferenceObject(fo);
    return status;
  }
  fo->Flags |= FO_HANDLE_CREATED;
  zvnt::ObCreateHandle(fo, handle);
  ObDereferenceObject(fo);
  return status;
}

// Opens with no hint and no extra options: the create goes to the top of the stack, share access
// is checked as usual, and SL_FORCE_ACCESS_CHECK is not set.
NTSTATUS ZwCreateFile(PHANDLE handle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES attributes, PIO_STATUS_BLOCK iosb,
                      PLARGE_INTEGER allocationSize, ULONG fileAttributes, ULONG shareAccess, ULONG disposition,
                      ULONG createOptions, PVOID eaBuffer, ULONG eaLength) {
  return IoCreateFileSpecifyDeviceObjectHint(handle, desiredAccess, attributes, iosb, allocationSize, fileAttributes,
                                             shareAccess, disposition, createOptions, eaBuffer, eaLength,
                                             CreateFileTypeNone, nullptr, 0, nullptr);
}
