// Driver objects, device objects and device stacks. A filter attaches its device on top of a stack; requests
// sent to the stack reach the top device first. Device objects are kernel objects: IoDeleteDevice takes the
// device out of its driver and its name, and the memory goes when the last reference does.
#pragma once

#include "platform/base/io_control_code.h"  // FILE_DEVICE_UNKNOWN
#include "platform/nt/kernel_types.h"
#include "platform/base/ntstatus.h"
#include "platform/nt/unicode_string.h"
#include "platform/nt/vpb.h"

struct IRP;
struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct FAST_IO_DISPATCH;  // the fast-I/O table; its entries come with the file-system pieces

using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PIRP = IRP*;
using DEVICE_TYPE = ULONG;

using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT driver);
using PDRIVER_INITIALIZE = NTSTATUS (*)(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1b;

constexpr DEVICE_TYPE FILE_DEVICE_CD_ROM = 0x02;
constexpr DEVICE_TYPE FILE_DEVICE_CD_ROM_FILE_SYSTEM = 0x03;
constexpr DEVICE_TYPE FILE_DEVICE_DISK = 0x07;
constexpr DEVICE_TYPE FILE_DEVICE_DISK_FILE_SYSTEM = 0x08;
constexpr DEVICE_TYPE FILE_DEVICE_FILE_SYSTEM = 0x09;
constexpr DEVICE_TYPE FILE_DEVICE_NETWORK_FILE_SYSTEM = 0x14;
constexpr DEVICE_TYPE FILE_DEVICE_VIRTUAL_DISK = 0x24;

// Device flags.
constexpr ULONG DO_VERIFY_VOLUME = 0x00000002;
constexpr ULONG DO_BUFFERED_IO = 0x00000004;
constexpr ULONG DO_EXCLUSIVE = 0x00000008;
constexpr ULONG DO_DIRECT_IO = 0x00000010;
constexpr ULONG DO_DEVICE_HAS_NAME = 0x00000040;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
constexpr ULONG DO_SHUTDOWN_REGISTERED = 0x00000800;
constexpr ULONG DO_POWER_PAGABLE = 0x00002000;

// Device characteristics.
constexpr ULONG FILE_REMOVABLE_MEDIA = 0x00000001;
constexpr ULONG FILE_READ_ONLY_DEVICE = 0x00000002;
constexpr ULONG FILE_FLOPPY_DISKETTE = 0x00000004;
constexpr ULONG FILE_REMOTE_DEVICE = 0x00000010;
constexpr ULONG FILE_DEVICE_IS_MOUNTED = 0x00000020;
constexpr ULONG FILE_VIRTUAL_VOLUME = 0x00000040;
constexpr ULONG FILE_DEVICE_SECURE_OPEN = 0x00000100;

struct DEVOBJ_EXTENSION {
  DEVICE_OBJECT* DeviceObject;
  DEVICE_OBJECT* AttachedTo;  // the device below, referenced while attached
  ULONG ExtensionFlags;       // DOE_DELETE_PENDING once deleted
  UNICODE_STRING Name;
};
constexpr ULONG DOE_DELETE_PENDING = 0x2;

struct DEVICE_OBJECT {
  CSHORT Type;
  USHORT Size;
  DRIVER_OBJECT* DriverObject;
  DEVICE_OBJECT* NextDevice;      // next device of the same driver
  DEVICE_OBJECT* AttachedDevice;  // the device above, if any
  ULONG Flags;
  ULONG Characteristics;
  PVPB Vpb;
  PVOID DeviceExtension;
  DEVICE_TYPE DeviceType;
  CCHAR StackSize;
  ULONG AlignmentRequirement;
  USHORT SectorSize;
  DEVOBJ_EXTENSION* DeviceObjectExtension;
};

struct DRIVER_OBJECT {
  CSHORT Type;
  CSHORT Size;
  DEVICE_OBJECT* DeviceObject;  // the driver's devices, newest first
  ULONG Flags;
  UNICODE_STRING DriverName;
  FAST_IO_DISPATCH* FastIoDispatch;
  PDRIVER_INITIALIZE DriverInit;
  PDRIVER_UNLOAD DriverUnload;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device);
// When a device is attached above the deleted one, its driver's fast-I/O detach entry is called (at passive
// level, no lock held) so that it can detach.
void IoDeleteDevice(PDEVICE_OBJECT device);

// The source device goes on top of the target's stack; *attachedTo is set before any request can reach it.
NTSTATUS IoAttachDeviceToDeviceStackSafe(PDEVICE_OBJECT source, PDEVICE_OBJECT target, PDEVICE_OBJECT* attachedTo);
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
void IoDetachDevice(PDEVICE_OBJECT target);  // detaches the device above `target`

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device);           // top of the stack
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device);  // top, referenced
PDEVICE_OBJECT IoGetLowerDeviceObject(PDEVICE_OBJECT device);        // below, referenced, or nullptr
PDEVICE_OBJECT IoGetDeviceAttachmentBaseRef(PDEVICE_OBJECT device);  // bottom, referenced

// Lists the driver's devices, each referenced. STATUS_BUFFER_TOO_SMALL when the array is too small; then
// *actualNumber is the number of devices and the devices that did fit are listed (and referenced).
NTSTATUS IoEnumerateDeviceObjectList(PDRIVER_OBJECT driver, PDEVICE_OBJECT* array, ULONG arraySize,
                                     PULONG actualNumber);

struct OBJECT_NAME_INFORMATION {
  UNICODE_STRING Name;  // its buffer follows the record
};
using POBJECT_NAME_INFORMATION = OBJECT_NAME_INFORMATION*;

// The name of a device object ("\Device\X"; empty for an unnamed one) into `info`, which has room for `length`
// bytes. STATUS_INFO_LENGTH_MISMATCH when that is too little; *returnLength gets the bytes needed in any case.
NTSTATUS ObQueryNameString(PVOID object, POBJECT_NAME_INFORMATION info, ULONG length, PULONG returnLength);

// A "\??\" (or "\DosDevices\") link made or removed reports GUID_IO_VOLUME_NAME_CHANGE to the device it names.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING linkName, PUNICODE_STRING deviceName);
NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING linkName);

// The DOS name of a named volume device: its drive letter and colon when a "\??\X:" link names it, else the
// name of another "\??\" link to it. The buffer comes from paged pool; free it with ExFreePool.
// STATUS_OBJECT_NAME_NOT_FOUND when no link names the device.
NTSTATUS RtlVolumeDeviceToDosName(PVOID volumeDeviceObject, PUNICODE_STRING dosName);

namespace zvnt {

// A driver object as the I/O manager makes it before the driver's entry point runs: every dispatch entry
// fails requests with STATUS_INVALID_DEVICE_REQUEST. Released with ObDereferenceObject.
PDRIVER_OBJECT CreateDriverObject(const WCHAR* name);

// The device of a name ("\Device\X", or a symbolic link such as "\DosDevices\X" or "\??\X"), referenced;
// nullptr when there is none.
PDEVICE_OBJECT ReferenceDeviceByName(std::u16string_view name);
// The device named by the shortest leading components of `path` that name one, referenced, with the rest of
// the path (empty, or starting with a backslash) in *rest; nullptr when no prefix names a device.
PDEVICE_OBJECT ReferenceDeviceOfPath(std::u16string_view path, std::u16string_view* rest);

}  // namespace zvnt
