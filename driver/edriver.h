// CEDriver: the driver-wide object. It holds the driver object, the system version and the driver lock that
// serialises every change to the set of filter devices; it routes every request to the handler table of the
// device it is addressed to, and attaches a filter to every disk file system that registers.
#pragma once

#include "platform/nt/device_object.h"
#include "platform/nt/eresource.h"
#include "platform/nt/unicode_string.h"

constexpr USHORT DRIVER_NAME_CHARS = 64;

class CDataCache;
class CVolumeInfo;
class COpenFilesStorage;
class CachePositionCalls;
class CChangeJournal;
class LoadedCacheCalls;

// The driver-wide objects that the filters use. Start-up hands them over before it registers for file
// systems; they outlive every filter.
struct DriverParts {
  CDataCache* Cache = nullptr;
  CVolumeInfo* VolumeTable = nullptr;
  COpenFilesStorage* Storage = nullptr;
  CachePositionCalls* Positions = nullptr;
  CChangeJournal* Journal = nullptr;
  LoadedCacheCalls* Loaded = nullptr;
};

class CEDriver {
 public:
  // Becomes g_Driver until it goes.
  CEDriver(PDRIVER_OBJECT driver, ULONG majorVersion, ULONG minorVersion);
  ~CEDriver();
  CEDriver(const CEDriver&) = delete;
  CEDriver& operator=(const CEDriver&) = delete;

  PDRIVER_OBJECT DriverObject() const { return m_driver; }
  ULONG MajorVersion() const { return m_majorVersion; }
  ULONG MinorVersion() const { return m_minorVersion; }

  void SetParts(const DriverParts& parts) { m_parts = parts; }
  const DriverParts& Parts() const { return m_parts; }

  // Points the driver object's 28 dispatch entries at the handler tables of its devices.
  void InstallDispatch();
  NTSTATUS RegisterForFileSystems();
  void UnregisterForFileSystems();

  // The driver lock, taken exclusively inside a critical region. False when it cannot be had.
  bool LockDevices();
  void UnlockDevices();

  // Whether the device is in the driver object's list of devices.
  bool IsOwnDevice(PDEVICE_OBJECT device);

  // The file-system registration callback.
  static void OnFsRegistration(PDEVICE_OBJECT fsControlDevice, BOOLEAN fsActive);

 private:
  static NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP request);

  PDRIVER_OBJECT m_driver;
  ULONG m_majorVersion;
  ULONG m_minorVersion;
  ERESOURCE m_lock;
  DriverParts m_parts;
};

extern CEDriver* g_Driver;

// The name of the driver of `device` ("\Driver\X", "\FileSystem\X"), at most DRIVER_NAME_CHARS characters,
// into `name` (capacity at least that). STATUS_OBJECT_NAME_NOT_FOUND when it is empty or longer.
NTSTATUS QueryDriverName(PDEVICE_OBJECT device, PUNICODE_STRING name);
