// CECtrlDevice: the driver's named device "\Device\ZenvarCnt" with the link "\DosDevices\ZENVAR" (user mode:
// "\\.\ZENVAR"), the end point of the control protocol, through request packets and through the fast-I/O
// DeviceControl entry. It owns what lives with it: the change journal, the caches with their cache manager,
// the process keep list, the one-second timer, the process-creation callback and the orderly part of the
// system's shutdown.
#pragma once

#include <atomic>

#include "driver/cache_manager_peers.h"
#include "driver/device.h"
#include "platform/nt/timer_dpc.h"

class CDataCache;
class CDriverCaches;
class CChangeJournal;
class CProcessKeepList;
class CVolumeInfo;
class UnMemChecker;
struct CtrlDeviceParts;

struct CtrlDeviceContext : DeviceContext {
  ULONG TickCount;  // timer ticks since start-up, from 0
};

// The tick on which the driver's "EnableCache" setting is written back to 1: ten minutes after start-up.
constexpr ULONG ENABLE_CACHE_TICK = 600;

class CECtrlDevice {
 public:
  // The device and its companions; the journal's thread and the cache manager's worker run, the timer ticks.
  // False when any of them cannot be had, with nothing left behind. Passive level.
  static bool Initialize(CVolumeInfo& volumes, UnMemChecker* unmanagedMemory, ULONG adminGroup);
  // Lets go of everything Initialize made: the system never unloads the driver, but the process it lives in
  // ends (and tests end). Passive level, with no request inside the driver.
  static void Delete();
  // nullptr before Initialize succeeded and after Delete.
  static CECtrlDevice* Instance();
  // Once the shutdown request came: no cache loads, no volume is opened again.
  static bool ShuttingDown();

  PDEVICE_OBJECT Device() const { return m_device; }
  CDataCache& Manager();
  CDriverCaches& Caches();
  CChangeJournal& Journal();
  CProcessKeepList& KeepList();

  // Calls `routine` once for every attached volume filter of the driver, under the driver lock; the routine
  // must not take that lock itself.
  static void EnumVolumes(ENUM_VOLUMES_ROUTINE routine, PVOID argument);
  // Opens the volume root `rootName` once from a work item, so that its file system mounts it again. The work
  // item owns the name (a counted string) from then on; false when it cannot be queued (the caller still owns
  // it).
  static bool QueueTryAccessVolume(PUNICODE_STRING rootName);

  // The fast path of a control request. TRUE with *status filled when it succeeded; FALSE sends it again as a
  // request packet. The caller's identity is the thread's requestor (none: a caller inside the driver's host).
  BOOLEAN FastDeviceControl(PVOID input, ULONG inputLength, PVOID output, ULONG outputLength, ULONG code,
                            PIO_STATUS_BLOCK status);

 private:
  explicit CECtrlDevice(PDEVICE_OBJECT device);
  ~CECtrlDevice();
  CECtrlDevice(const CECtrlDevice&) = delete;
  CECtrlDevice& operator=(const CECtrlDevice&) = delete;

  static NTSTATUS Succeed(DeviceContext* context, PIRP request);
  static NTSTATUS DeviceControl(DeviceContext* context, PIRP request);
  static NTSTATUS Shutdown(DeviceContext* context, PIRP request);
  static void OnTimer(PKDPC dpc, PVOID self, PVOID, PVOID);
  static void OnProcess(HANDLE parentId, HANDLE processId, BOOLEAN created);
  static void WriteEnableCacheWi(ULONG fromWorkItem, PDEVICE_OBJECT device, PVOID, PVOID);
  static void OnTryAccessVolumeWi(ULONG fromWorkItem, PDEVICE_OBJECT device, PVOID rootName, PVOID);
  void StopTimerAndCallback();

  PDEVICE_OBJECT m_device;
  CtrlDeviceParts* m_parts = nullptr;
  KTIMER m_timer{};
  KDPC m_dpc{};
  bool m_timerRunning = false;
  bool m_processCallback = false;
};
