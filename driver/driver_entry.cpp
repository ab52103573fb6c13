/*
 * Builds the driver's parts one after another and records them in g_started, so that DriverRelease
 * can take down just those that exist. The lookaside lists, driver object, registry path and fast
 * I/O table come first; a failure there goes through NotLoaded, which frees them at once. Once the
 * dispatch routines are installed, a failure goes through Inactive, which frees nothing and
 * reports success. The file-system registration comes last, when the parts it leads to are in
 * place. DriverRelease takes users down before what they use.
 */
#include "driver/driver_entry.h"

#include <cstring>
#include <new>
#include <string_view>

#include "driver/bios_memory_map.h"
#include "driver/cache_file_system.h"
#include "driver/cache_position_calls.h"
#include "driver/driver_admin_group.h"
#include "driver/ctrl_device.h"
#include "driver/driver_caches.h"
#include "driver/data_cache.h"
#include "driver/driver_events.h"
#include "driver/driver_parameters.h"
#include "driver/driver_pool.h"
#include "driver/edriver.h"
#include "driver/fast_io_table.h"
#include "driver/lookaside_lists.h"
#include "driver/open_files_storage.h"
#include "driver/stress_level.h"
#include "driver/time_base.h"
#include "driver/trace_channel.h"
#include "driver/unmanaged_memory.h"
#include "driver/vol_filter_link.h"
#include "driver/volume_info.h"
#include "platform/nt/create_file.h"
#include "platform/nt/fs_registration.h"
#include "platform/nt/system_routines.h"

namespace {

constexpr ULONG DEFAULT_TRACE_LEVEL = 2;
constexpr ULONG HIGHEST_TRACE_LEVEL = 4;

// What start-up made; DriverRelease lets it go.
struct StartedParts {
  bool TraceChannel = false;
  bool LookasideLists = false;
  CEDriver* Driver = nullptr;
  WCHAR* RegistryPath = nullptr;
  FAST_IO_DISPATCH* FastIo = nullptr;
  UnMemChecker* UnmanagedMemory = nullptr;
  COpenFilesStorage* Storage = nullptr;
  CVolumeInfo* Volumes = nullptr;
  bool FsRegistered = false;
};
StartedParts g_started;

// The filters look up an opened file's cache positions in the caches the control device owns.
class PositionsInDriverCaches : public CachePositionCalls {
 public:
  // Looks the control device up at each call, since it exists only between
  // CECtrlDevice::Initialize and CECtrlDevice::Delete; without one the entry stays as it is.
  void FindCachePositions(CFileEntry* entry) override {
    if (CECtrlDevice* control = CECtrlDevice::Instance()) control->Caches().FindCachePositions(entry);
  }
};
PositionsInDriverCaches g_positions;

// The pointer type comes from the variable passed in and the address from the name, and nothing
// compares the two: a name paired with the wrong field still compiles.
template <class F>
bool Bind(const char16_t* name, F*& routine) {
  UNICODE_STRING text;
  RtlInitUnicodeString(&text, name);
  routine = reinterpret_cast<F*>(MmGetSystemRoutineAddress(&text));
  return routine != nullptr;
}

struct RequiredRoutines {
  decltype(&IoCreateFileSpecifyDeviceObjectHint) CreateFileHint = nullptr;
  decltype(&IoGetDiskDeviceObject) GetDiskDevice = nullptr;
  decltype(&IoGetDeviceAttachmentBaseRef) AttachmentBase = nullptr;
  decltype(&IoAttachDeviceToDeviceStackSafe) AttachSafe = nullptr;
  decltype(&IoEnumerateDeviceObjectList) EnumerateDevices = nullptr;
};

bool BindRequired(RequiredRoutines& r) {
  return Bind(u"IoCreateFileSpecifyDeviceObjectHint", r.CreateFileHint) &&
         Bind(u"IoGetDiskDeviceObject", r.GetDiskDevice) &&
         Bind(u"IoGetDeviceAttachmentBaseRef", r.AttachmentBase) &&
         Bind(u"IoAttachDeviceToDeviceStackSafe", r.AttachSafe) &&
         Bind(u"IoEnumerateDeviceObjectList", r.EnumerateDevices);
}

// All five or none.
bool BindBios(X86BiosRoutines& bios) {
  // Stops at the first missing routine and leaves the struct partly filled, so it may be used only
  // when this returns true; DriverEntry passes nullptr on otherwise.
  return Bind(u"x86BiosCall", bios.Call) && Bind(u"x86BiosAllocateBuffer", bios.AllocateBuffer) &&
         Bind(u"x86BiosFreeBuffer", bios.FreeBuffer) && Bind(u"x86BiosReadMemory", bios.ReadMemory) &&
         Bind(u"x86BiosWriteMemory", bios.WriteMemory);
}

// The service key without a trailing backslash, in pageable memory.
WCHAR* CopyRegistryPath(PUNICODE_STRING registryPath) {
  // Length counts bytes and the buffer need not end in a NUL, so the view is cut by length: 120
  // bytes make 60 characters.
  std::u16string_view path(registryPath->Buffer, registryPath->Length / sizeof(WCHAR));
  while (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  auto* copy = static_cast<WCHAR*>(ZvAllocatePool((path.size() + 1) * sizeof(WCHAR), true));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, path.data(), path.size() * sizeof(WCHAR));
  copy[path.size()] = u'\0';
  return copy;
}

// Clears each pointer and flag as it goes, so DriverRelease can call this again after NotLoaded
// has. The driver object was built in pool memory by placement new, hence the explicit destructor
// call before its block is freed.
void FreeEarlyParts() {
  ZvFreePool(g_started.FastIo);
  g_started.FastIo = nullptr;
  ZvFreePool(g_started.RegistryPath);
  g_started.RegistryPath = nullptr;
  if (g_started.Driver != nullptr) {
    g_started.Driver->~CEDriver();
    ZvFreePool(g_started.Driver);
    g_started.Driver = nullptr;
  }
  if (g_started.LookasideLists) DeleteLookasideLists();
  g_started.LookasideLists = false;
}

NTSTATUS NotLoaded(PDRIVER_OBJECT driver, const char* text) {
  FreeEarlyParts();
  WriteDriverEvent(driver, ZV_EVENT_NO_MEMORY);
  etrace.Write(TRACE_ERROR, text);
  return STATUS_INSUFFICIENT_RESOURCES;
}

// Success keeps the driver loaded with its dispatch routines installed, so the parts made so far
// must stay until DriverRelease.
NTSTATUS Inactive(PDRIVER_OBJECT driver, NTSTATUS message, const char* text) {
  WriteDriverEvent(driver, message);
  etrace.Write(TRACE_ERROR, text);
  return STATUS_SUCCESS;
}

}  // namespace

NTSTATUS DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  SetDriverServiceKey(std::u16string_view(registryPath->Buffer, registryPath->Length / sizeof(WCHAR)));
  // Starts at 0, so a missing or wrongly typed value means a normal start.
  ULONG safeMode = 0;
  ReadParameterDword(u"SafeMode", safeMode);
  if (safeMode != 0) return STATUS_SUCCESS;

  etrace.Create("zvdrv", TRACE_TO_DEBUGGER | TRACE_TO_DEBUG_MESSAGE_DEVICE, 0, 5, 0, nullptr);
  g_started.TraceChannel = true;
  etrace.Write(TRACE_INFORMATION, "CEDriver:DriverEntry: Start\n");

  RequiredRoutines required;
  // Checked before the pool allocations below, so this exit leaves only the trace channel open,
  // which DriverRelease closes.
  if (!BindRequired(required)) {
    WriteDriverEvent(driver, ZV_EVENT_NO_SYSTEM_FUNCTIONS);
    etrace.Write(TRACE_ERROR, "CEDriver:DriverEntry: Cannot load requested system functions\n");
    return STATUS_PROCEDURE_NOT_FOUND;
  }
  X86BiosRoutines bios{};
  const bool haveBios = BindBios(bios);
  ULONG major = 0;
  ULONG minor = 0;
  PsGetVersion(&major, &minor, nullptr, nullptr);

  TimeBaseInitialize();
  g_FixedVolumesBusy.InFlight.store(0);

  if (!NT_SUCCESS(CreateLookasideLists())) {
    return NotLoaded(driver, "CEDriver:DriverEntry: Not enough memory for las\n");
  }
  g_started.LookasideLists = true;
  void* driverMemory = ZvAllocatePool(sizeof(CEDriver));
  if (driverMemory == nullptr) return NotLoaded(driver, "CEDriver:DriverEntry: Not enough memory for driver\n");
  g_started.Driver = new (driverMemory) CEDriver(driver, major, minor);
  g_started.RegistryPath = CopyRegistryPath(registryPath);
  if (g_started.RegistryPath == nullptr) {
    return NotLoaded(driver, "CEDriver:DriverEntry: Not enough memory for registry path\n");
  }
  SetDriverServiceKey(g_started.RegistryPath);
  g_started.FastIo = CreateFastIoTable();
  if (g_started.FastIo == nullptr) return NotLoaded(driver, "CEDriver:DriverEntry: Cannot create FastIO table\n");

  // From here on the system can call into the driver object and the fast I/O table, so the exits
  // that free them all lie above.
  g_started.Driver->InstallDispatch();
  driver->FastIoDispatch = g_started.FastIo;

  ULONG traceLevel = DEFAULT_TRACE_LEVEL;
  ReadParameterDword(u"TraceLevel", traceLevel);
  // A level above 4 is not cut to 4 but replaced by the default: 5 gives 2, while 4 stays 4.
  etrace.SetLevel(traceLevel > HIGHEST_TRACE_LEVEL ? DEFAULT_TRACE_LEVEL : traceLevel);

  ULONG enableFastIo = 1;
  ReadParameterDword(u"EnableFastIO", enableFastIo);
  etrace.Write(TRACE_INFORMATION, enableFastIo != 0 ? "CEDriver:DriverEntry: FastIO Enabled\n"
                                                    : "CEDriver:DriverEntry: FastIO Disabled\n");

  g_started.UnmanagedMemory = UnMemChecker::Create(major, haveBios ? &bios : nullptr);
  // The search runs once, on the first question about unmanaged memory (a memory cache, a control request).
  if (g_started.UnmanagedMemory != nullptr) g_started.UnmanagedMemory->AllowDetection();

  g_started.Storage = COpenFilesStorage::Create();
  if (g_started.Storage == nullptr) {
    return Inactive(driver, ZV_EVENT_INACTIVE_NO_MEMORY, "CEDriver:DriverEntry: Cannot allocate OpenFileStorage\n");
  }
  void* volumesMemory = ZvAllocatePool(sizeof(CVolumeInfo));
  if (volumesMemory == nullptr) {
    return Inactive(driver, ZV_EVENT_INACTIVE_NO_MEMORY, "CEDriver:DriverEntry: Cannot allocate VolumeInfo\n");
  }
  g_started.Volumes = new (volumesMemory) CVolumeInfo();
  if (!CECtrlDevice::Initialize(*g_started.Volumes, g_started.UnmanagedMemory, DriverAdminGroup())) {
    return Inactive(driver, ZV_EVENT_INACTIVE_NO_MEMORY, "CEDriver:DriverEntry: Cannot allocate Control Device\n");
  }
  SetFastIoPeers(enableFastIo != 0, g_started.Storage, &ReadSourceOfFilter);
  CECtrlDevice* control = CECtrlDevice::Instance();
  // The parts must be set before RegisterForFileSystems below, after which notifications about
  // file systems can reach the driver.
  g_started.Driver->SetParts({&control->Manager(), g_started.Volumes, g_started.Storage, &g_positions,
                              &control->Journal(), &control->Caches()});

  // Written 0 at every start and 1 only ten minutes later or at an orderly shutdown: a crash soon after the
  // start leaves caching off at the next one.
  ULONG enableCache = 1;
  // Read before the 0 is written, or the last run's value would be lost. After an early crash the
  // stored 0 is read and caching starts off; with no value stored, the 1 above stands and caching
  // starts on.
  ReadParameterDword(u"EnableCache", enableCache);
  WriteParameterDword(u"EnableCache", 0);
  CECtrlDevice::Instance()->Manager().SetCaching(enableCache != 0);

  if (!NT_SUCCESS(g_started.Driver->RegisterForFileSystems())) {
    return Inactive(driver, ZV_EVENT_INACTIVE_NO_FS, "CEDriver:DriverEntry: Cannot register FS notification\n");
  }
  g_started.FsRegistered = true;
  WriteDriverEvent(driver, ZV_EVENT_LOADED);
  return STATUS_SUCCESS;
}

void DriverRelease(PDRIVER_OBJECT driver) {
  if (g_started.FsRegistered) g_started.Driver->UnregisterForFileSystems();
  g_started.FsRegistered = false;
  // Takes the open-files storage away from the fast I/O routines before it is destroyed below.
  SetFastIoPeers(true, nullptr, nullptr);
  // The control device was handed the volumes and the unmanaged-memory checker at start-up, so it
  // goes before both.
  CECtrlDevice::Delete();
  if (g_started.Volumes != nullptr) {
    g_started.Volumes->~CVolumeInfo();
    ZvFreePool(g_started.Volumes);
    g_started.Volumes = nullptr;
  }
  if (g_started.Storage != nullptr) COpenFilesStorage::Destroy(g_started.Storage);
  g_started.Storage = nullptr;
  if (g_started.UnmanagedMemory != nullptr) UnMemChecker::Delete(g_started.UnmanagedMemory);
  g_started.UnmanagedMemory = nullptr;
  // Removes only the driver's own table, and before FreeEarlyParts frees it, so the driver object
  // keeps no dangling pointer.
  if (driver->FastIoDispatch == g_started.FastIo) driver->FastIoDispatch = nullptr;
  FreeEarlyParts();
  // Closed last, so the teardown above can still trace.
  if (g_started.TraceChannel) etrace.Destroy();
  g_started.TraceChannel = false;
}
