/*
 * Routes each request sent to one of the driver's devices through the handler table in that
 * device's context, and adds or removes filters as file systems register and unregister. The
 * constructor publishes the object in g_Driver, through which the static registration callback
 * reaches the driver lock, so the object has to exist before RegisterForFileSystems runs. The
 * callback changes filters between LockDevices and UnlockDevices; Dispatch takes no driver lock
 * and brackets each handler with TryEnterRequest and LeaveRequest instead.
 */
#include "driver/edriver.h"

#include <cstring>

#include "driver/device.h"
#include "driver/filter_device.h"
#include "driver/fs_filter_device.h"
#include "driver/temp_string.h"
#include "driver/trace_channel.h"
#include "platform/nt/fs_registration.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/thread_state.h"

CEDriver* g_Driver = nullptr;

namespace {
const WCHAR RECOGNIZER_DRIVER_NAME[] = u"\\FileSystem\\Fs_Rec";
}

CEDriver::CEDriver(PDRIVER_OBJECT driver, ULONG majorVersion, ULONG minorVersion)
    : m_driver(driver), m_majorVersion(majorVersion), m_minorVersion(minorVersion), m_lock{} {
  ExInitializeResourceLite(&m_lock);
  g_Driver = this;
}

CEDriver::~CEDriver() {
  ExDeleteResourceLite(&m_lock);
  if (g_Driver == this) g_Driver = nullptr;
}

void CEDriver::InstallDispatch() {
  for (PDRIVER_DISPATCH& entry : m_driver->MajorFunction) entry = &Dispatch;
}

NTSTATUS CEDriver::Dispatch(PDEVICE_OBJECT device, PIRP request) {
  DeviceContext* context = CEDevice::ContextOf(device);
  if (context == nullptr) return CEDevice::NotImplemented(nullptr, request);
  if (!CEDevice::TryEnterRequest(context)) {
    CEDevice::Complete(request, STATUS_NO_SUCH_DEVICE);
    return STATUS_NO_SUCH_DEVICE;
  }
  // The handler may have completed the request by the time it returns, so only the saved status is
  // used afterwards.
  const NTSTATUS status = context->Handlers[IoGetCurrentIrpStackLocation(request)->MajorFunction](context, request);
  CEDevice::LeaveRequest(context);
  return status;
}

NTSTATUS CEDriver::RegisterForFileSystems() { return IoRegisterFsRegistrationChange(m_driver, &OnFsRegistration); }

void CEDriver::UnregisterForFileSystems() { IoUnregisterFsRegistrationChange(m_driver, &OnFsRegistration); }

bool CEDriver::LockDevices() {
  // An ERESOURCE needs normal kernel APCs held off while it is owned, or the owner could be
  // suspended with the lock. A failed acquire undoes this, so false leaves the caller nothing to
  // release.
  KeEnterCriticalRegion();
  if (ExAcquireResourceExclusiveLite(&m_lock, TRUE)) return true;
  KeLeaveCriticalRegion();
  return false;
}

void CEDriver::UnlockDevices() {
  ExReleaseResourceLite(&m_lock);
  KeLeaveCriticalRegion();
}

bool CEDriver::IsOwnDevice(PDEVICE_OBJECT device) {
  // Compares pointers only and never reads through `device`, so a device of another driver can be
  // passed.
  for (PDEVICE_OBJECT own = m_driver->DeviceObject; own != nullptr; own = own->NextDevice) {
    if (own == device) return true;
  }
  return false;
}

void CEDriver::OnFsRegistration(PDEVICE_OBJECT fsControlDevice, BOOLEAN fsActive) {
  if (fsControlDevice->DeviceType != FILE_DEVICE_DISK_FILE_SYSTEM &&
      fsControlDevice->DeviceType != FILE_DEVICE_FILE_SYSTEM) {
    return;
  }
  if (fsActive) {
    CNonPagedTempUniStringAutoClean name;
    if (!name.Allocate(DRIVER_NAME_CHARS * sizeof(WCHAR))) {
      etrace.Write(TRACE_ERROR, "CEDriver:DriverEntry: No memory for driver name\n");
      return;
    }
    if (!NT_SUCCESS(QueryDriverName(fsControlDevice, name.String()))) {
      etrace.Write(TRACE_ERROR, "CEDriver:DriverEntry: Cannot get driver name\n");
      return;
    }
    UNICODE_STRING recognizer;
    RtlInitUnicodeString(&recognizer, RECOGNIZER_DRIVER_NAME);
    // Fs_Rec only stands in until the real file system is loaded; that one registers itself and
    // gets its filter then.
    if (RtlEqualUnicodeString(name.String(), &recognizer, TRUE)) return;
    if (!g_Driver->LockDevices()) return;
    CEFSFilterDevice::Initialize(fsControlDevice);
    g_Driver->UnlockDevices();
    return;
  }
  if (!g_Driver->LockDevices()) return;
  PDEVICE_OBJECT filter = CEDevice::OwnDeviceAbove(fsControlDevice, false);
  if (filter != nullptr) {
    CEFilterDevice::DetachMe(filter);
    CEDevice::DeleteDevice(filter);
    // Drops the reference that came with the lookup, last, so the object outlives the detach and
    // the delete.
    ObDereferenceObject(filter);
  }
  g_Driver->UnlockDevices();
}

NTSTATUS QueryDriverName(PDEVICE_OBJECT device, PUNICODE_STRING name) {
  const UNICODE_STRING& driverName = device->DriverObject->DriverName;
  // Lengths are in bytes and no terminator is copied: "\FileSystem\Ntfs" has 16 characters and
  // gives Length 32, against a limit of 128.
  if (driverName.Length == 0 || driverName.Length > DRIVER_NAME_CHARS * sizeof(WCHAR) ||
      driverName.Length > name->MaximumLength) {
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  std::memcpy(name->Buffer, driverName.Buffer, driverName.Length);
  name->Length = driverName.Length;
  return STATUS_SUCCESS;
}
