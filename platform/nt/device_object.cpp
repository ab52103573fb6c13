/*
 * Keeps device objects, their names, symbolic links and attachment stacks in one database guarded
 * by a single mutex. Creation enters a device under its upper-case name, attachment links it above
 * the current top of a stack, and deletion unlinks it while references keep its memory alive.
 * Lookups take their reference before releasing the lock, so a concurrent delete cannot free the
 * result. The mutex is not recursive, so driver callbacks and name-change reports run after it is
 * released.
 */
#include "platform/nt/device_object.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/nt/bugcheck.h"
#include "platform/nt/fast_io_dispatch.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/irp.h"
#include "platform/nt/irql.h"
#include "platform/nt/object_manager.h"
#include "platform/nt/pnp_notification.h"
#include "platform/nt/pool.h"

namespace {

constexpr CSHORT IO_TYPE_DRIVER = 4;
constexpr CSHORT IO_TYPE_DEVICE = 3;

// Names, links, driver device lists and attachments change under one lock.
struct IoDatabase {
  std::mutex lock;
  std::map<std::u16string, PDEVICE_OBJECT> devices;  // upper-case name -> device
  std::map<std::u16string, std::u16string> links;    // upper-case link -> device name
};

IoDatabase& Database() {
  // Allocated once and never deleted, so it remains usable while other static objects are
  // destroyed at exit.
  static auto* db = new IoDatabase;
  return *db;
}

// Runs when the last reference goes, and returns the driver reference taken in IoCreateDevice. It
// must not take the database lock, because IoCreateDevice can drop a device while holding it. The
// buffer is null for an unnamed device or when its allocation failed.
void DeleteDevice(PVOID body) {
  auto* device = static_cast<PDEVICE_OBJECT>(body);
  if (device->DeviceObjectExtension->Name.Buffer != nullptr) RtlFreeUnicodeString(&device->DeviceObjectExtension->Name);
  ObDereferenceObject(device->DriverObject);
}

// Nothing to free: the driver's name lies in the same allocation as the object.
void DeleteDriver(PVOID) {}

const zvnt::ObjectType g_deviceType{"Device", zvnt::PoolTag("Devi"), &DeleteDevice};
const zvnt::ObjectType g_driverType{"Driver", zvnt::PoolTag("Driv"), &DeleteDriver};

NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  // The status is repeated as a constant because the packet may be gone once it has been
  // completed.
  return STATUS_INVALID_DEVICE_REQUEST;
}

// Rounds up to a multiple of 16: 17 becomes 32, while 16 and 0 stay as they are.
SIZE_T Align16(SIZE_T n) { return (n + 15) & ~SIZE_T(15); }

std::u16string Key(std::u16string_view name) { return zvnt::Upcase(name); }

// "\DosDevices\X" and "\??\X" name the same link.
std::u16string LinkKey(std::u16string_view name) {
  std::u16string key = Key(name);
  const std::u16string dos = u"\\DOSDEVICES\\";
  if (key.rfind(dos, 0) == 0) key = u"\\??\\" + key.substr(dos.size());
  return key;
}

// A "\??\" link is a DOS name of the device it names (a drive letter, a volume name): like the mount manager,
// tell those who watch that device that its name changed. Runs without the database lock, as the watchers look
// the name up again.
void ReportDosNameChange(const std::u16string& linkKey, std::u16string_view target) {
  // The key must come from LinkKey, which has already turned the other prefix into this one. A
  // link whose target is not an existing device is passed over silently.
  if (linkKey.rfind(u"\\??\\", 0) != 0) return;
  PDEVICE_OBJECT device = zvnt::ReferenceDeviceByName(target);
  if (device == nullptr) return;
  zvnt::ReportTargetDeviceChange(device, GUID_IO_VOLUME_NAME_CHANGE);
  ObDereferenceObject(device);
}

// Follows links that other threads may change, so the caller must hold the database lock.
PDEVICE_OBJECT TopOf(PDEVICE_OBJECT device) {
  while (device->AttachedDevice != nullptr) device = device->AttachedDevice;
  return device;
}

}  // namespace

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, DEVICE_TYPE type,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
  *device = nullptr;
  // One block holds the device, its DEVOBJ_EXTENSION and the driver's own extension, in that
  // order. Rounding the first two sizes makes each part start at a multiple of 16 from the start
  // of the block.
  SIZE_T deviceSize = Align16(sizeof(DEVICE_OBJECT));
  SIZE_T size = deviceSize + Align16(sizeof(DEVOBJ_EXTENSION)) + extensionSize;
  auto* d = static_cast<PDEVICE_OBJECT>(zvnt::ObCreateObject(&g_deviceType, size));
  if (d == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto* ext = reinterpret_cast<DEVOBJ_EXTENSION*>(reinterpret_cast<char*>(d) + deviceSize);
  d->Type = IO_TYPE_DEVICE;
  d->Size = static_cast<USHORT>(sizeof(DEVICE_OBJECT) + extensionSize);
  d->DriverObject = driver;
  d->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
  d->Characteristics = characteristics;
  d->DeviceType = type;
  // A lone device needs one stack location; attaching it above others raises this.
  d->StackSize = 1;
  d->SectorSize = 512;
  d->DeviceExtension = extensionSize ? reinterpret_cast<char*>(ext) + Align16(sizeof(DEVOBJ_EXTENSION)) : nullptr;
  d->DeviceObjectExtension = ext;
  ext->DeviceObject = d;
  // Taken before the first path that drops the new device, since DeleteDevice always releases a
  // driver reference.
  ObReferenceObject(driver);

  std::u16string key;
  if (name != nullptr && name->Length > 0) {
    ext->Name.Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, name->Length, zvnt::PoolTag("Ustr")));
    if (ext->Name.Buffer == nullptr) {
      ObDereferenceObject(d);
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    ext->Name.MaximumLength = name->Length;
    RtlCopyUnicodeString(&ext->Name, name);
    key = Key(zvnt::View(*name));
    d->Flags |= DO_DEVICE_HAS_NAME;
  }
  IoDatabase& db = Database();
  std::lock_guard<std::mutex> g(db.lock);
  if (!key.empty()) {
    // Keys are upper-case, so names that differ only in case collide. Dropping the device here
    // frees it, as it is not yet in any list.
    if (db.devices.count(key) != 0) {
      ObDereferenceObject(d);
      return STATUS_OBJECT_NAME_COLLISION;
    }
    db.devices[key] = d;
  }
  d->NextDevice = driver->DeviceObject;
  driver->DeviceObject = d;
  *device = d;
  return STATUS_SUCCESS;
}

// Takes the device out of the name map and the driver's list, lets the driver above detach, then
// drops the creation reference. If something is still attached above, the attachment's reference
// keeps the memory until IoDetachDevice.
void IoDeleteDevice(PDEVICE_OBJECT device) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
  IoDatabase& db = Database();
  PDEVICE_OBJECT above = nullptr;
  {
    std::lock_guard<std::mutex> g(db.lock);
    DEVOBJ_EXTENSION* ext = device->DeviceObjectExtension;
    // A device must be detached from the one below before it is deleted, and may be deleted only
    // once; breaking either rule stops the system.
    if (ext->AttachedTo != nullptr || (ext->ExtensionFlags & DOE_DELETE_PENDING)) {
      KeBugCheckEx(0xC4 /* DRIVER_VERIFIER_DETECTED_VIOLATION */, 0x1004, reinterpret_cast<ULONG_PTR>(device), 0, 0);
    }
    ext->ExtensionFlags |= DOE_DELETE_PENDING;
    // The name can be reused from here on, even while references keep the old object alive.
    if (ext->Name.Buffer != nullptr) db.devices.erase(Key(zvnt::View(ext->Name)));
    // Walking the address of each link removes the first device and a later one in the same way,
    // without a special case for the list head.
    for (PDEVICE_OBJECT* p = &device->DriverObject->DeviceObject; *p != nullptr; p = &(*p)->NextDevice) {
      if (*p == device) {
        *p = device->NextDevice;
        break;
      }
    }
    device->NextDevice = nullptr;
    above = device->AttachedDevice;
    // This reference keeps the upper device alive for the callback, which runs after the lock is
    // released because IoDetachDevice takes the same lock.
    if (above != nullptr) ObReferenceObject(above);
  }
  if (above != nullptr) {
    FAST_IO_DISPATCH* fastIo = above->DriverObject->FastIoDispatch;
    if (fastIo != nullptr && fastIo->FastIoDetachDevice != nullptr) fastIo->FastIoDetachDevice(above, device);
    ObDereferenceObject(above);
  }
  ObDereferenceObject(device);
}

NTSTATUS IoAttachDeviceToDeviceStackSafe(PDEVICE_OBJECT source, PDEVICE_OBJECT target, PDEVICE_OBJECT* attachedTo) {
  IoDatabase& db = Database();
  std::lock_guard<std::mutex> g(db.lock);
  PDEVICE_OBJECT top = TopOf(target);
  // Only the top is checked, since that is the device the source would sit on. On refusal nothing
  // has been linked or referenced.
  if (top->DeviceObjectExtension->ExtensionFlags & DOE_DELETE_PENDING) {
    if (attachedTo != nullptr) *attachedTo = nullptr;
    return STATUS_NO_SUCH_DEVICE;
  }
  // This reference belongs to the attachment and is returned by IoDetachDevice.
  ObReferenceObject(top);
  if (attachedTo != nullptr) *attachedTo = top;
  source->DeviceObjectExtension->AttachedTo = top;
  // Packets sent to the source need a location for it and for each device below: above a stack
  // whose top has size 2, it gets 3.
  source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
  // The source takes over the larger alignment requirement, so a buffer that suits the top of the
  // stack also suits the devices below.
  if (top->AlignmentRequirement > source->AlignmentRequirement) source->AlignmentRequirement = top->AlignmentRequirement;
  top->AttachedDevice = source;
  return STATUS_SUCCESS;
}

PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
  PDEVICE_OBJECT below = nullptr;
  return NT_SUCCESS(IoAttachDeviceToDeviceStackSafe(source, target, &below)) ? below : nullptr;
}

void IoDetachDevice(PDEVICE_OBJECT target) {
  PDEVICE_OBJECT above;
  {
    IoDatabase& db = Database();
    std::lock_guard<std::mutex> g(db.lock);
    above = target->AttachedDevice;
    // With nothing above there is no attachment reference to return, so the call ends without
    // touching the count.
    if (above == nullptr) return;
    above->DeviceObjectExtension->AttachedTo = nullptr;
    target->AttachedDevice = nullptr;
  }
  // Returns the reference from the attach. It may be the last one if IoDeleteDevice has already
  // run, so `target` must not be used afterwards.
  ObDereferenceObject(target);
}

// Accepts device objects only, as the pointer is cast without a type check. The text goes right
// behind the record, so one caller buffer holds both.
NTSTATUS ObQueryNameString(PVOID object, POBJECT_NAME_INFORMATION info, ULONG length, PULONG returnLength) {
  auto* device = static_cast<PDEVICE_OBJECT>(object);
  const UNICODE_STRING& name = device->DeviceObjectExtension->Name;
  // Room for a terminator is added even for an unnamed device. "\Device\X" has 9 characters: 18
  // bytes of text plus 2, so Length is 18 and MaximumLength 20.
  const ULONG needed = sizeof(OBJECT_NAME_INFORMATION) + name.Length + sizeof(WCHAR);
  *returnLength = needed;
  if (length < needed) return STATUS_INFO_LENGTH_MISMATCH;
  auto* text = reinterpret_cast<PWSTR>(info + 1);
  if (name.Length != 0) std::memcpy(text, name.Buffer, name.Length);
  text[name.Length / sizeof(WCHAR)] = 0;
  info->Name.Buffer = text;
  info->Name.Length = name.Length;
  info->Name.MaximumLength = static_cast<USHORT>(name.Length + sizeof(WCHAR));
  return STATUS_SUCCESS;
}

// The result carries no reference, so it is usable only while something else keeps that device
// alive.
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> g(Database().lock);
  return TopOf(device);
}

PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> g(Database().lock);
  PDEVICE_OBJECT top = TopOf(device);
  // Referenced while the lock still holds the stack in place, so the device cannot be detached and
  // freed in between.
  ObReferenceObject(top);
  return top;
}

PDEVICE_OBJECT IoGetLowerDeviceObject(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> g(Database().lock);
  PDEVICE_OBJECT below = device->DeviceObjectExtension->AttachedTo;
  if (below != nullptr) ObReferenceObject(below);
  return below;
}

PDEVICE_OBJECT IoGetDeviceAttachmentBaseRef(PDEVICE_OBJECT device) {
  std::lock_guard<std::mutex> g(Database().lock);
  while (device->DeviceObjectExtension->AttachedTo != nullptr) device = device->DeviceObjectExtension->AttachedTo;
  ObReferenceObject(device);
  return device;
}

NTSTATUS IoEnumerateDeviceObjectList(PDRIVER_OBJECT driver, PDEVICE_OBJECT* array, ULONG arraySize,
                                     PULONG actualNumber) {
  std::lock_guard<std::mutex> g(Database().lock);
  // The array size is in bytes: 20 bytes with 8-byte pointers hold 2 entries. For a driver with 3
  // devices the loop then stores 2, counts 3 and returns STATUS_BUFFER_TOO_SMALL. A size of 0 just
  // counts.
  ULONG capacity = arraySize / sizeof(PDEVICE_OBJECT);
  ULONG count = 0;
  for (PDEVICE_OBJECT d = driver->DeviceObject; d != nullptr; d = d->NextDevice, ++count) {
    if (count < capacity) {
      ObReferenceObject(d);
      array[count] = d;
    }
  }
  *actualNumber = count;
  return count > capacity ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
}

// The target is stored as given, without checking that such a device exists, so a link may be made
// before its device.
NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING linkName, PUNICODE_STRING deviceName) {
  const std::u16string key = LinkKey(zvnt::View(*linkName));
  const std::u16string target(zvnt::View(*deviceName));
  {
    IoDatabase& db = Database();
    std::lock_guard<std::mutex> g(db.lock);
    if (db.links.count(key) != 0) return STATUS_OBJECT_NAME_COLLISION;
    db.links[key] = target;
  }
  // Called after the lock's scope ends, because looking up the target takes the same lock.
  ReportDosNameChange(key, target);
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING linkName) {
  const std::u16string key = LinkKey(zvnt::View(*linkName));
  std::u16string target;
  {
    IoDatabase& db = Database();
    std::lock_guard<std::mutex> g(db.lock);
    auto link = db.links.find(key);
    if (link == db.links.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
    // The target is moved out before the erase destroys it, as the report still needs the name.
    target = std::move(link->second);
    db.links.erase(link);
  }
  ReportDosNameChange(key, target);
  return STATUS_SUCCESS;
}

NTSTATUS RtlVolumeDeviceToDosName(PVOID volumeDeviceObject, PUNICODE_STRING dosName) {
  const std::u16string dosPrefix = u"\\??\\";
  std::u16string found;
  {
    IoDatabase& db = Database();
    std::lock_guard<std::mutex> g(db.lock);
    auto* device = static_cast<PDEVICE_OBJECT>(volumeDeviceObject);
    const std::u16string deviceKey = Key(zvnt::View(device->DeviceObjectExtension->Name));
    if (deviceKey.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
    for (const auto& [link, target] : db.links) {
      // Targets keep the case they were given, so they are upcased for the comparison. Only links
      // that name the device directly count; a link to another link is not followed.
      if (link.rfind(dosPrefix, 0) != 0 || Key(target) != deviceKey) continue;
      const std::u16string name = link.substr(dosPrefix.size());
      const bool driveLetter = name.size() == 2 && name[1] == u':';
      if (driveLetter || found.empty()) found = name;
      if (driveLetter) break;
    }
  }
  if (found.empty()) return STATUS_OBJECT_NAME_NOT_FOUND;
  const SIZE_T bytes = found.size() * sizeof(WCHAR);
  // The buffer has room for a terminator that Length leaves out: "C:" gives Length 4 and
  // MaximumLength 6.
  auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + sizeof(WCHAR), zvnt::PoolTag("DosN")));
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(buffer, found.data(), bytes);
  buffer[found.size()] = 0;
  dosName->Buffer = buffer;
  dosName->Length = static_cast<USHORT>(bytes);
  dosName->MaximumLength = static_cast<USHORT>(bytes + sizeof(WCHAR));
  return STATUS_SUCCESS;
}

namespace zvnt {

PDRIVER_OBJECT CreateDriverObject(const WCHAR* name) {
  SIZE_T units = 0;
  while (name[units] != 0) ++units;
  // The name is copied behind the driver object, terminator included, so DriverName stays valid as
  // long as the object and the caller's string need not.
  SIZE_T nameBytes = (units + 1) * sizeof(WCHAR);
  auto* driver = static_cast<PDRIVER_OBJECT>(ObCreateObject(&g_driverType, Align16(sizeof(DRIVER_OBJECT)) + nameBytes));
  if (driver == nullptr) return nullptr;
  auto* copy = reinterpret_cast<PWSTR>(reinterpret_cast<char*>(driver) + Align16(sizeof(DRIVER_OBJECT)));
  std::memcpy(copy, name, nameBytes);
  driver->Type = IO_TYPE_DRIVER;
  driver->Size = sizeof(DRIVER_OBJECT);
  RtlInitUnicodeString(&driver->DriverName, copy);
  for (auto& entry : driver->MajorFunction) entry = &InvalidDeviceRequest;
  return driver;
}

PDEVICE_OBJECT ReferenceDeviceByName(std::u16string_view name) {
  IoDatabase& db = Database();
  std::lock_guard<std::mutex> g(db.lock);
  std::u16string key = Key(name);
  // Each round tries the devices, then follows one link, so "\DosDevices\C:" resolves in the
  // second round if its target is a device. The limit of 8 rounds ends a cycle of links and allows
  // at most 7 to be followed.
  for (int hops = 0; hops < 8; ++hops) {
    auto device = db.devices.find(key);
    if (device != db.devices.end()) {
      ObReferenceObject(device->second);
      return device->second;
    }
    auto link = db.links.find(LinkKey(key));
    if (link == db.links.end()) return nullptr;
    key = Key(link->second);
  }
  return nullptr;
}

PDEVICE_OBJECT ReferenceDeviceOfPath(std::u16string_view path, std::u16string_view* rest) {
  for (size_t end = 1; end <= path.size(); ++end) {
    // Prefixes are tried only at component ends. For "\Device\Vol1\dir" these are "\Device", then
    // "\Device\Vol1", which leaves "\dir". Starting at 1 skips the leading backslash, and an empty
    // path never enters the loop.
    if (end < path.size() && path[end] != u'\\') continue;
    PDEVICE_OBJECT device = ReferenceDeviceByName(path.substr(0, end));
    // The rest is a view into `path`, so it lives only as long as the caller's text. It is not
    // written when no prefix matches.
    if (device != nullptr) {
      *rest = path.substr(end);
      return device;
    }
  }
  return nullptr;
}

}  // namespace zvnt
