/*
 * Creates the control device and runs what stands behind it: the process keep list, the change
 * journal, the caches and the request handlers. Control requests come in as IRPs or over the fast
 * path and meet in the same dispatch, while a one-second timer, the process callback and the
 * shutdown request work on the same parts. Static entries such as DeviceControl find the object
 * through one global pointer, which is set before the timer and the callback start and cleared
 * after both have stopped. Separate routines walk the driver's volume filter devices and try to
 * open a volume's root from a worker thread.
 */
#include "driver/ctrl_device.h"

#include <new>

#include "driver/change_journal.h"
#include "driver/control_dispatch.h"
#include "driver/counted_string.h"
#include "driver/ctrl_handlers.h"
#include "driver/driver_caches.h"
#include "driver/driver_parameters.h"
#include "driver/driver_pool.h"
#include "driver/driver_work_item.h"
#include "driver/edriver.h"
#include "driver/keep_list.h"
#include "driver/trace_channel.h"
#include "driver/volume_filter_peers.h"
#include "platform/base/file_attribute_flags.h"
#include "platform/nt/create_file.h"
#include "platform/nt/eresource.h"
#include "platform/nt/process_notify.h"
#include "platform/nt/requestor.h"
#include "platform/nt/shutdown_notification.h"
#include "platform/nt/thread_state.h"

namespace {

// Null until Initialize has the parts running and again after Delete, so static entries must test
// it.
CECtrlDevice* g_controlDevice = nullptr;
std::atomic<bool> g_shuttingDown{false};

constexpr ULONG ENUM_FIRST_CAPACITY = 10;

// The journal reaches the caches through this link, which start-up points at them once they run and which is
// cut before they go, so that the journal's thread never meets caches half torn down.
class JournalToCaches : public CJournalCacheLink {
 public:
  JournalToCaches() { ExInitializeResourceLite(&m_lock); }
  ~JournalToCaches() override { ExDeleteResourceLite(&m_lock); }
  JournalToCaches(const JournalToCaches&) = delete;
  JournalToCaches& operator=(const JournalToCaches&) = delete;

  void Use(CDriverCaches* caches) {
    KeEnterCriticalRegion();
    // Exclusive access waits for journal calls already inside the caches, so once Use(nullptr)
    // returns none is left there. The critical region holds off normal kernel APCs, which an
    // ERESOURCE holder needs.
    ExAcquireResourceExclusiveLite(&m_lock, TRUE);
    m_caches = caches;
    ExReleaseResourceLite(&m_lock);
    KeLeaveCriticalRegion();
  }
  void SetIdlePeriods(ULONG periods) override {
    if (CDriverCaches* caches = Enter()) caches->SetIdlePeriods(periods);
    Leave();
  }
  void CompareWithCaches(CFileEntry* entry) override {
    if (CDriverCaches* caches = Enter()) caches->CompareWithCaches(entry);
    Leave();
  }

 private:
  // Returns with the shared lock and the critical region still held, so the pointer stays valid
  // until the matching Leave, which is due even when it is null.
  CDriverCaches* Enter() {
    KeEnterCriticalRegion();
    ExAcquireResourceSharedLite(&m_lock, TRUE);
    return m_caches;
  }
  void Leave() {
    ExReleaseResourceLite(&m_lock);
    KeLeaveCriticalRegion();
  }

  ERESOURCE m_lock{};
  CDriverCaches* m_caches = nullptr;
};

// The caller of a control request: the application a host thread acts for, or, with none, the driver's host
// itself, which is trusted like any caller inside the kernel.
zv::CallerIdentity CallerOfRequest() {
  if (const zv::CallerIdentity* requestor = zvnt::CurrentRequestor()) return *requestor;
  zv::CallerIdentity host;
  host.Privileged = true;
  host.ProcessId = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId()));
  return host;
}

}  // namespace

// What lives with the control device, in the order it is made and, reversed, let go.
struct CtrlDeviceParts {
  CtrlDeviceParts(CVolumeInfo& volumes, UnMemChecker* unmanagedMemory, ULONG adminGroup, PDEVICE_OBJECT device)
      : Journal(volumes, KeepList, JournalLink),
        Caches(DriverCachesSetup{volumes, Filters, Filters, Journal, unmanagedMemory, adminGroup}),
        Handlers(Caches.Manager(), Journal, KeepList, volumes, unmanagedMemory, device) {}
  // The destructor body runs before the members go, so the link is cut first; Caches then dies
  // before Journal, whose thread may still call the link.
  ~CtrlDeviceParts() { JournalLink.Use(nullptr); }

  // Declaration order is construction order: the journal takes the keep list and the link, the
  // caches take the journal, and the handlers take both, so moving a member breaks these
  // references.
  CProcessKeepList KeepList;
  CVolumeFilterPeers Filters;
  JournalToCaches JournalLink;
  CChangeJournal Journal;
  CDriverCaches Caches;
  CCtrlHandlers Handlers;
};

CECtrlDevice::CECtrlDevice(PDEVICE_OBJECT device) : m_device(device) {}

CECtrlDevice::~CECtrlDevice() {
  if (m_parts != nullptr) {
    // The object was placed in pool memory, so it is destroyed by hand and its block freed
    // separately.
    m_parts->~CtrlDeviceParts();
    ZvFreePool(m_parts);
  }
}

bool CECtrlDevice::Initialize(CVolumeInfo& volumes, UnMemChecker* unmanagedMemory, ULONG adminGroup) {
  g_shuttingDown.store(false);
  PDEVICE_OBJECT device = CEDevice::CreateDevice<CtrlDeviceContext>(u"ZenvarCnt", u"ZENVAR", DO_BUFFERED_IO);
  if (device == nullptr) return false;
  auto* context = static_cast<CtrlDeviceContext*>(device->DeviceExtension);
  context->Handlers[IRP_MJ_CREATE] = &Succeed;
  context->Handlers[IRP_MJ_CLOSE] = &Succeed;
  context->Handlers[IRP_MJ_CLEANUP] = &Succeed;
  context->Handlers[IRP_MJ_DEVICE_CONTROL] = &DeviceControl;
  context->Handlers[IRP_MJ_SHUTDOWN] = &Shutdown;

  void* selfMemory = ZvAllocatePool(sizeof(CECtrlDevice));
  void* partsMemory = ZvAllocatePool(sizeof(CtrlDeviceParts));
  if (selfMemory == nullptr || partsMemory == nullptr) {
    ZvFreePool(selfMemory);
    ZvFreePool(partsMemory);
    CEDevice::DeleteDevice(device);
    return false;
  }
  auto* self = new (selfMemory) CECtrlDevice(device);
  self->m_parts = new (partsMemory) CtrlDeviceParts(volumes, unmanagedMemory, adminGroup, device);
  context->TickCount = 0;
  // The caches start only after the journal has; a failure of either unwinds through the
  // destructor, with the timer and callbacks not yet registered.
  if (!self->m_parts->Journal.Initialize() || !self->m_parts->Caches.Initialize()) {
    self->~CECtrlDevice();
    ZvFreePool(self);
    CEDevice::DeleteDevice(device);
    return false;
  }
  self->m_parts->JournalLink.Use(&self->m_parts->Caches);

  // Published before the process callback is registered, as OnProcess drops events while the
  // pointer is null.
  g_controlDevice = self;
  KeInitializeTimerEx(&self->m_timer, NotificationTimer);
  KeInitializeDpc(&self->m_dpc, &OnTimer, self);
  LARGE_INTEGER firstTick;
  // Negative means relative: 10,000,000 units of 100 ns are 1 s, the same as the period that
  // follows.
  firstTick.QuadPart = -10'000'000;
  KeSetTimerEx(&self->m_timer, firstTick, 1000, &self->m_dpc);
  self->m_timerRunning = true;
  IoRegisterShutdownNotification(device);
  // A failed registration is not fatal; the flag then keeps StopTimerAndCallback from removing
  // what was never added.
  self->m_processCallback = NT_SUCCESS(PsSetCreateProcessNotifyRoutine(&OnProcess, FALSE));

  context->Kind = DEVICE_KIND_CONTROL;
  // Comes last because the I/O manager refuses opens of the device while this flag is set.
  device->Flags &= ~DO_DEVICE_INITIALIZING;
  etrace.Write(TRACE_INFORMATION, "CECtrlDevice:Initialize: Complete\n");
  return true;
}

void CECtrlDevice::Delete() {
  CECtrlDevice* self = g_controlDevice;
  if (self == nullptr) return;
  self->StopTimerAndCallback();
  IoUnregisterShutdownNotification(self->m_device);
  g_controlDevice = nullptr;
  PDEVICE_OBJECT device = self->m_device;
  self->~CECtrlDevice();
  ZvFreePool(self);
  CEDevice::DeleteDevice(device);
}

CECtrlDevice* CECtrlDevice::Instance() { return g_controlDevice; }

bool CECtrlDevice::ShuttingDown() { return g_shuttingDown.load(); }

CDataCache& CECtrlDevice::Manager() { return m_parts->Caches.Manager(); }
CDriverCaches& CECtrlDevice::Caches() { return m_parts->Caches; }
CChangeJournal& CECtrlDevice::Journal() { return m_parts->Journal; }
CProcessKeepList& CECtrlDevice::KeepList() { return m_parts->KeepList; }

void CECtrlDevice::StopTimerAndCallback() {
  if (m_timerRunning) {
    KeCancelTimer(&m_timer);
    // Cancelling does not recall a DPC already queued; this waits until it has run. The flags let
    // Delete repeat the call after Shutdown without effect.
    KeFlushQueuedDpcs();
    m_timerRunning = false;
  }
  if (m_processCallback) {
    PsSetCreateProcessNotifyRoutine(&OnProcess, TRUE);
    m_processCallback = false;
  }
}

NTSTATUS CECtrlDevice::Succeed(DeviceContext*, PIRP request) {
  request->IoStatus.Information = 0;
  CEDevice::Complete(request, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

NTSTATUS CECtrlDevice::DeviceControl(DeviceContext*, PIRP request) {
  CECtrlDevice* self = g_controlDevice;
  const PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request);
  // Without an instance the defaults stand: STATUS_NOT_IMPLEMENTED and 0 bytes.
  zv::ControlStatus result;
  if (self != nullptr) {
    PVOID buffer = request->AssociatedIrp.SystemBuffer;
    result = zv::DeviceIoControlDispatch(self->m_parts->Handlers, stack->Parameters.DeviceIoControl.IoControlCode,
                                         buffer, stack->Parameters.DeviceIoControl.InputBufferLength, buffer,
                                         stack->Parameters.DeviceIoControl.OutputBufferLength, CallerOfRequest(),
                                         zv::ControlPath::Request);
  }
  request->IoStatus.Information = result.Information;
  CEDevice::Complete(request, result.Status);
  // Taken from the local copy, as the request may no longer exist once completed.
  return result.Status;
}

BOOLEAN CECtrlDevice::FastDeviceControl(PVOID input, ULONG inputLength, PVOID output, ULONG outputLength, ULONG code,
                                        PIO_STATUS_BLOCK status) {
  const zv::ControlStatus result = zv::DeviceIoControlDispatch(m_parts->Handlers, code, input, inputLength, output,
                                                               outputLength, CallerOfRequest(), zv::ControlPath::Fast);
  // FALSE makes the I/O manager send the request again as an IRP; NOT_ON_FAST_PATH counts as a
  // failure here and so takes that way.
  if (!NT_SUCCESS(result.Status)) return FALSE;
  status->Status = result.Status;
  status->Information = result.Information;
  return TRUE;
}

NTSTATUS CECtrlDevice::Shutdown(DeviceContext*, PIRP request) {
  g_shuttingDown.store(true);
  etrace.Write(TRACE_INFORMATION, "CECtrlDevice:Shutdown: Start ...\n");
  if (CECtrlDevice* self = g_controlDevice) {
    self->StopTimerAndCallback();
    self->Manager().SetShuttingDown();
    // Covers a shutdown before ENABLE_CACHE_TICK, when the timer has not yet had the setting
    // written.
    WriteParameterDword(u"EnableCache", 1);
    self->Manager().SetCaching(false);
    self->Manager().PostReleaseAll();
  }
  etrace.Write(TRACE_INFORMATION, "CECtrlDevice:Shutdown: Complete\n");
  request->IoStatus.Information = 0;
  CEDevice::Complete(request, STATUS_SUCCESS);
  return STATUS_SUCCESS;
}

// Runs as a DPC at DISPATCH_LEVEL, so nothing here may wait or touch pageable memory.
void CECtrlDevice::OnTimer(PKDPC, PVOID context, PVOID, PVOID) {
  auto* self = static_cast<CECtrlDevice*>(context);
  auto* device = static_cast<CtrlDeviceContext*>(self->m_device->DeviceExtension);
  const ULONG tick = device->TickCount;
  CDataCache& manager = self->Manager();
  manager.PrefetchTick();
  if (tick % 3 == 0) manager.DirectoryTick();
  if (tick % 5 == 0) self->KeepList().CountDown();
  if (tick == ENABLE_CACHE_TICK) {
    // A writer that cannot be queued leaves the setting at 0 until shutdown.
    CWorkItem::PendExecution(self->m_device, &WriteEnableCacheWi, nullptr, nullptr, DelayedWorkQueue);
  }
  device->TickCount = tick + 1;
}

void CECtrlDevice::WriteEnableCacheWi(ULONG, PDEVICE_OBJECT, PVOID, PVOID) {
  WriteParameterDword(u"EnableCache", 1);
}

void CECtrlDevice::OnProcess(HANDLE, HANDLE processId, BOOLEAN created) {
  CECtrlDevice* self = g_controlDevice;
  if (self == nullptr) return;
  const auto id = static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(processId));
  if (created) {
    self->KeepList().Add(id);
  } else {
    self->KeepList().Remove(id);
  }
}

// Calls `routine` for the volume filter devices while the device list is locked. The pointers are
// referenced only for the length of the call, so a routine that keeps one needs its own reference.
// Without memory or the lock it is not called.
void CECtrlDevice::EnumVolumes(ENUM_VOLUMES_ROUTINE routine, PVOID argument) {
  ULONG capacity = ENUM_FIRST_CAPACITY;
  auto* devices = static_cast<PDEVICE_OBJECT*>(ZvAllocatePool(capacity * sizeof(PDEVICE_OBJECT)));
  if (devices == nullptr) {
    etrace.Write(TRACE_ERROR, "CECtrlDevice:EnumVolumes: Cannot allocate devicel ist\n");
    return;
  }
  if (!g_Driver->LockDevices()) {
    ZvFreePool(devices);
    return;
  }
  ULONG count = 0;
  NTSTATUS status;
  // With 14 devices and room for 10, the first round returns 10 referenced pointers and a count of
  // 14; they are released and a second round runs with room for 14.
  while ((status = IoEnumerateDeviceObjectList(g_Driver->DriverObject(), devices, capacity * sizeof(PDEVICE_OBJECT),
                                               &count)) == STATUS_BUFFER_TOO_SMALL) {
    for (ULONG i = 0; i < capacity && i < count; ++i) ObDereferenceObject(devices[i]);
    ZvFreePool(devices);
    capacity = count;
    devices = static_cast<PDEVICE_OBJECT*>(ZvAllocatePool(capacity * sizeof(PDEVICE_OBJECT)));
    if (devices == nullptr) {
      etrace.Write(TRACE_ERROR, "CECtrlDevice:EnumVolumes: Cannot allocate device list\n");
      break;
    }
  }
  if (devices != nullptr && NT_SUCCESS(status)) {
    for (ULONG i = 0; i < count; ++i) {
      if (CEDevice::VolumeFilterContextOf(devices[i]) != nullptr) routine(devices[i], argument);
      // Outside the test: the enumeration referenced the other devices too.
      ObDereferenceObject(devices[i]);
    }
  }
  g_Driver->UnlockDevices();
  ZvFreePool(devices);
}

// On success the work item owns `rootName` and frees it, so it must come from
// AllocateCountedString; on false it stays with the caller.
bool CECtrlDevice::QueueTryAccessVolume(PUNICODE_STRING rootName) {
  CECtrlDevice* self = g_controlDevice;
  return self != nullptr &&
         CWorkItem::PendExecution(self->m_device, &OnTryAccessVolumeWi, rootName, nullptr, DelayedWorkQueue);
}

void CECtrlDevice::OnTryAccessVolumeWi(ULONG, PDEVICE_OBJECT, PVOID rootName, PVOID) {
  auto* name = static_cast<PUNICODE_STRING>(rootName);
  etrace.Write(TRACE_INFORMATION, "CECtrlDevice:OnTryAccessVolumeWi: start...\n");
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE handle = nullptr;
  IO_STATUS_BLOCK iosb{};
  // SYNCHRONIZE is the one right asked for, and FILE_SYNCHRONOUS_IO_NONALERT requires it; full
  // sharing keeps the brief open out of others' way.
  const NTSTATUS status = IoCreateFileSpecifyDeviceObjectHint(
      &handle, SYNCHRONIZE, &attributes, &iosb, nullptr, FILE_ATTRIBUTE_OFFLINE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0,
      CreateFileTypeNone, nullptr, 0, nullptr);
  if (NT_SUCCESS(status)) {
    ZwClose(handle);
    etrace.Write(TRACE_INFORMATION, "CECtrlDevice:OnTryAccessVolumeWi: Complete\n");
  } else {
    etrace.Write(TRACE_INFORMATION, "CECtrlDevice:OnTryAccessVolumeWi: Failed\n");
  }
  FreeCountedString(name);
}
