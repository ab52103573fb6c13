// I/O request packets. A packet carries one stack location per device it passes; the current location belongs
// to the device handling it, the next (lower) one is what that device fills before passing the packet down.
#pragma once

#include "platform/base/caller_identity.h"
#include "platform/nt/device_object.h"
#include "platform/nt/file_object.h"
#include "platform/nt/interlocked.h"
#include "platform/nt/mdl.h"
#include "platform/nt/sync_event.h"
#include "platform/nt/system_thread.h"
#include "platform/nt/volume_information.h"

constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CREATE_NAMED_PIPE = 0x01;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_QUERY_INFORMATION = 0x05;
constexpr UCHAR IRP_MJ_SET_INFORMATION = 0x06;
constexpr UCHAR IRP_MJ_QUERY_EA = 0x07;
constexpr UCHAR IRP_MJ_SET_EA = 0x08;
constexpr UCHAR IRP_MJ_FLUSH_BUFFERS = 0x09;
constexpr UCHAR IRP_MJ_QUERY_VOLUME_INFORMATION = 0x0a;
constexpr UCHAR IRP_MJ_SET_VOLUME_INFORMATION = 0x0b;
constexpr UCHAR IRP_MJ_DIRECTORY_CONTROL = 0x0c;
constexpr UCHAR IRP_MJ_FILE_SYSTEM_CONTROL = 0x0d;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0e;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0f;
constexpr UCHAR IRP_MJ_SHUTDOWN = 0x10;
constexpr UCHAR IRP_MJ_LOCK_CONTROL = 0x11;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_CREATE_MAILSLOT = 0x13;
constexpr UCHAR IRP_MJ_QUERY_SECURITY = 0x14;
constexpr UCHAR IRP_MJ_SET_SECURITY = 0x15;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
constexpr UCHAR IRP_MJ_DEVICE_CHANGE = 0x18;
constexpr UCHAR IRP_MJ_QUERY_QUOTA = 0x19;
constexpr UCHAR IRP_MJ_SET_QUOTA = 0x1a;
constexpr UCHAR IRP_MJ_PNP = 0x1b;

constexpr UCHAR IRP_MN_NORMAL = 0x00;

// Minor functions of IRP_MJ_FILE_SYSTEM_CONTROL.
constexpr UCHAR IRP_MN_USER_FS_REQUEST = 0x00;
constexpr UCHAR IRP_MN_MOUNT_VOLUME = 0x01;
constexpr UCHAR IRP_MN_VERIFY_VOLUME = 0x02;
constexpr UCHAR IRP_MN_LOAD_FILE_SYSTEM = 0x03;
constexpr UCHAR IRP_MN_KERNEL_CALL = 0x04;

// User requests of IRP_MN_USER_FS_REQUEST that act on a whole volume, through an open of the volume.
constexpr ULONG FSCTL_LOCK_VOLUME = 0x00090018;
constexpr ULONG FSCTL_UNLOCK_VOLUME = 0x0009001C;
constexpr ULONG FSCTL_DISMOUNT_VOLUME = 0x00090020;
constexpr ULONG FSCTL_SET_REPARSE_POINT = 0x000900A4;
constexpr ULONG FSCTL_GET_REPARSE_POINT = 0x000900A8;

// Minor function of IRP_MJ_DIRECTORY_CONTROL and its stack location flags.
constexpr UCHAR IRP_MN_QUERY_DIRECTORY = 0x01;
// Minor functions of IRP_MJ_LOCK_CONTROL and the lock's stack location flags.
constexpr UCHAR IRP_MN_LOCK = 0x01;
constexpr UCHAR IRP_MN_UNLOCK_SINGLE = 0x02;
constexpr UCHAR IRP_MN_UNLOCK_ALL = 0x03;
constexpr UCHAR IRP_MN_UNLOCK_ALL_BY_KEY = 0x04;
constexpr UCHAR SL_FAIL_IMMEDIATELY = 0x01;
constexpr UCHAR SL_EXCLUSIVE_LOCK = 0x02;
// The model's own flag: a lock that Linux programs hold through a view. Such locks are advisory: they are kept
// and released like any other, but neither conflict with other locks nor bind reads and writes; whoever
// takes them decides who may hold them.
constexpr UCHAR SL_ADVISORY_LOCK = 0x80;
// Minor functions of IRP_MJ_PNP.
constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
constexpr UCHAR IRP_MN_QUERY_DEVICE_RELATIONS = 0x07;
constexpr UCHAR IRP_MN_QUERY_INTERFACE = 0x08;
constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
constexpr UCHAR IRP_MN_QUERY_RESOURCES = 0x0A;
constexpr UCHAR IRP_MN_QUERY_RESOURCE_REQUIREMENTS = 0x0B;
constexpr UCHAR IRP_MN_QUERY_DEVICE_TEXT = 0x0C;
constexpr UCHAR IRP_MN_FILTER_RESOURCE_REQUIREMENTS = 0x0D;
constexpr UCHAR IRP_MN_READ_CONFIG = 0x0F;
constexpr UCHAR IRP_MN_WRITE_CONFIG = 0x10;
constexpr UCHAR IRP_MN_EJECT = 0x11;
constexpr UCHAR IRP_MN_SET_LOCK = 0x12;
constexpr UCHAR IRP_MN_QUERY_ID = 0x13;
constexpr UCHAR IRP_MN_QUERY_PNP_DEVICE_STATE = 0x14;
constexpr UCHAR IRP_MN_QUERY_BUS_INFORMATION = 0x15;
constexpr UCHAR IRP_MN_DEVICE_USAGE_NOTIFICATION = 0x16;
constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;
constexpr UCHAR SL_RESTART_SCAN = 0x01;
constexpr UCHAR SL_RETURN_SINGLE_ENTRY = 0x02;
constexpr UCHAR SL_INDEX_SPECIFIED = 0x04;

// Stack location flags of IRP_MJ_CREATE.
constexpr UCHAR SL_FORCE_ACCESS_CHECK = 0x01;  // check access as the requestor, though a kernel caller opens
constexpr UCHAR SL_OPEN_PAGING_FILE = 0x02;
constexpr UCHAR SL_OPEN_TARGET_DIRECTORY = 0x04;
constexpr UCHAR SL_CASE_SENSITIVE = 0x80;

// Stack location control bits.
constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;
// Stack location flags.
constexpr UCHAR SL_OVERRIDE_VERIFY_VOLUME = 0x02;

// Packet flags.
constexpr ULONG IRP_NOCACHE = 0x00000001;
constexpr ULONG IRP_PAGING_IO = 0x00000002;
constexpr ULONG IRP_MOUNT_COMPLETION = 0x00000002;
constexpr ULONG IRP_SYNCHRONOUS_API = 0x00000004;
constexpr ULONG IRP_ASSOCIATED_IRP = 0x00000008;
constexpr ULONG IRP_BUFFERED_IO = 0x00000010;
constexpr ULONG IRP_DEALLOCATE_BUFFER = 0x00000020;
constexpr ULONG IRP_INPUT_OPERATION = 0x00000040;
constexpr ULONG IRP_SYNCHRONOUS_PAGING_IO = 0x00000040;
constexpr ULONG IRP_CREATE_OPERATION = 0x00000080;
constexpr ULONG IRP_READ_OPERATION = 0x00000100;
constexpr ULONG IRP_WRITE_OPERATION = 0x00000200;
constexpr ULONG IRP_CLOSE_OPERATION = 0x00000400;

struct IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

// What IRP_MJ_CREATE left in IoStatus.Information.
constexpr ULONG_PTR FILE_SUPERSEDED = 0;
constexpr ULONG_PTR FILE_OPENED = 1;
constexpr ULONG_PTR FILE_CREATED = 2;
constexpr ULONG_PTR FILE_OVERWRITTEN = 3;
constexpr ULONG_PTR FILE_EXISTS = 4;
constexpr ULONG_PTR FILE_DOES_NOT_EXIST = 5;

// Who a create is made for: the requestor of the thread that made it; nullptr when it acts for the system.
struct SECURITY_SUBJECT_CONTEXT {
  const zv::CallerIdentity* Requestor;
};

struct ACCESS_STATE {
  SECURITY_SUBJECT_CONTEXT SubjectSecurityContext;
};
using PACCESS_STATE = ACCESS_STATE*;

struct IO_SECURITY_CONTEXT {
  PVOID SecurityQos;
  PACCESS_STATE AccessState;
  ACCESS_MASK DesiredAccess;
  ULONG FullCreateOptions;
};
using PIO_SECURITY_CONTEXT = IO_SECURITY_CONTEXT*;

using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp, PVOID context);
using PDRIVER_CANCEL = void (*)(PDEVICE_OBJECT device, PIRP irp);

struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  union {
    struct {
      PIO_SECURITY_CONTEXT SecurityContext;
      ULONG Options;  // disposition in the top byte, create options below
      USHORT FileAttributes;
      USHORT ShareAccess;
      ULONG EaLength;
    } Create;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Read;
    struct {
      ULONG Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } Write;
    struct {
      ULONG Length;
      FILE_INFORMATION_CLASS FileInformationClass;
    } QueryFile;
    struct {
      ULONG Length;
      FILE_INFORMATION_CLASS FileInformationClass;
      PFILE_OBJECT FileObject;
      BOOLEAN ReplaceIfExists;
      BOOLEAN AdvanceOnly;
    } SetFile;
    struct {
      ULONG Length;
      FS_INFORMATION_CLASS FsInformationClass;
    } QueryVolume;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      ULONG OutputBufferLength;
      ULONG InputBufferLength;
      ULONG FsControlCode;
      PVOID Type3InputBuffer;
    } FileSystemControl;
    struct {
      PVPB Vpb;
      PDEVICE_OBJECT DeviceObject;  // the real (disk) device
    } MountVolume;
    struct {
      PLARGE_INTEGER Length;
      ULONG Key;
      LARGE_INTEGER ByteOffset;
    } LockControl;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
    struct {
      ULONG Length;
    } SetEa;
    struct {
      ULONG Length;
      PUNICODE_STRING FileName;  // pattern; nullptr for every entry
      FILE_INFORMATION_CLASS FileInformationClass;
      ULONG FileIndex;
    } QueryDirectory;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct IRP {
  CSHORT Type;
  USHORT Size;
  PMDL MdlAddress;
  ULONG Flags;
  union {
    IRP* MasterIrp;
    LONG IrpCount;
    PVOID SystemBuffer;
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CHAR StackCount;
  CHAR CurrentLocation;  // StackCount + 1 before the first IoCallDriver
  BOOLEAN Cancel;
  KIRQL CancelIrql;
  UCHAR AllocationFlags;
  PIO_STATUS_BLOCK UserIosb;
  PKEVENT UserEvent;
  PDRIVER_CANCEL CancelRoutine;
  PVOID UserBuffer;
  struct {
    struct {
      PVOID DriverContext[4];
      PETHREAD Thread;
      PIO_STACK_LOCATION CurrentStackLocation;
      PFILE_OBJECT OriginalFileObject;
    } Overlay;
  } Tail;
  ULONG RequestorProcessId;  // the process on whose behalf the packet was allocated
};

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
// The process that issued the request: the one its thread acted for when the packet was allocated (requestor.h).
ULONG IoGetRequestorProcessId(PIRP irp);
void IoInitializeIrp(PIRP irp, USHORT packetSize, CCHAR stackSize);
// Makes a packet from IoAllocateIrp ready for another request.
void IoReuseIrp(PIRP irp, NTSTATUS status);
void IoFreeIrp(PIRP irp);
inline USHORT IoSizeOfIrp(CCHAR stackSize) {
  return static_cast<USHORT>(sizeof(IRP) + stackSize * sizeof(IO_STACK_LOCATION));
}

// A device-control packet for `device`, to be sent with IoCallDriver. On completion the I/O manager copies the
// status to *iosb (and buffered output to `output`), signals `event` and frees the packet.
PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID input, ULONG inputLength, PVOID output,
                                   ULONG outputLength, BOOLEAN internal, PKEVENT event, PIO_STATUS_BLOCK iosb);

// A read or write packet for `device`, to be sent with IoCallDriver: the buffer is described by a locked MDL for
// a device with DO_DIRECT_IO, else passed as UserBuffer. On completion the I/O manager copies the status to
// *iosb, signals `event` and frees the packet. nullptr without memory or for a buffer that is not there.
PIRP IoBuildSynchronousFsdRequest(UCHAR majorFunction, PDEVICE_OBJECT device, PVOID buffer, ULONG length,
                                  PLARGE_INTEGER startingOffset, PKEVENT event, PIO_STATUS_BLOCK iosb);

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation; }
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) { return irp->Tail.Overlay.CurrentStackLocation - 1; }
inline void IoSetNextIrpStackLocation(PIRP irp) {
  --irp->CurrentLocation;
  --irp->Tail.Overlay.CurrentStackLocation;
}
inline void IoSkipCurrentIrpStackLocation(PIRP irp) {
  ++irp->CurrentLocation;
  ++irp->Tail.Overlay.CurrentStackLocation;
}
inline void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  *next = *current;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
  next->Control = 0;
}
inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                                   BOOLEAN onError, BOOLEAN onCancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->CompletionRoutine = routine;
  next->Context = context;
  next->Control = 0;
  if (onSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (onError) next->Control |= SL_INVOKE_ON_ERROR;
  if (onCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}
inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
  return reinterpret_cast<PDRIVER_CANCEL>(InterlockedExchangePointer(
      reinterpret_cast<PVOID volatile*>(&irp->CancelRoutine), reinterpret_cast<PVOID>(routine)));
}
