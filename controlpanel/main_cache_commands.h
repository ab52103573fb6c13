// The main window's cache and device commands: adding and removing caches, stopping and restarting caching,
// requesting or stopping a build (a forced full rebuild with Alt), the cache content viewer, the read-speed
// comparison and the device list's context menu. They run on the window's thread and block it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/cache_file.h"
#include "controlpanel/check_speed_dlg.h"
#include "controlpanel/device_eject.h"
#include "controlpanel/device_list.h"
#include "controlpanel/main_window_commands.h"

namespace zv {

struct DeviceConfigResult {
  bool ok = false;
  // The new configuration holds a cache with a size: the user is asked whether to build it now.
  bool askToBuild = false;
  DeviceList edited;
  DeviceList current;
};

// The driver, the cache files and the programs the commands reach.
class CacheCommandsSystem {
 public:
  virtual ~CacheCommandsSystem() = default;
  // DIO_NT_ENUM_VOLUMES_EX; nullopt when the driver cannot be asked.
  virtual std::optional<DioVolumeList> QueryVolumes() = 0;
  // A control code without records; false when the driver could not be reached.
  virtual bool Signal(ULONG code) = 0;
  virtual bool ToggleVolume(ULONGLONG volumeId) = 0;
  // CacheFile::Open into `file`; null when it does not open.
  virtual HANDLE OpenCacheFile(const std::u16string& path, bool writable, CacheFile& file) = 0;
  virtual bool WriteCacheDirectory(HANDLE handle, CacheFile& file) = 0;
  virtual void CloseCacheFile(HANDLE handle) = 0;
  // Deletes the file and its folder when that is left empty; failures are not reported.
  virtual void DeleteCacheFile(const std::u16string& path) = 0;
  virtual void StartCacheViewer(const std::u16string& cacheFilePath) = 0;
  virtual EjectOutcome EjectDevice(const std::u16string& deviceName) = 0;
  virtual void Shuffle(std::vector<std::u16string>& files) = 0;
  // The local date and time in the long form ("Friday, December 18, 2026 01:48:27").
  virtual std::u16string LocalTimeText() = 0;
  // One entry appended to measures.txt; nothing when the file cannot be opened.
  virtual void AppendMeasure(const std::u16string& entry) = 0;
};

// The modal dialogs the commands run over the main window, and their waits.
class CacheCommandsWindows {
 public:
  virtual ~CacheCommandsWindows() = default;
  virtual DeviceConfigResult RunDeviceConfig() = 0;
  virtual void RunAllocation(const DeviceList& wanted, const DeviceList& inForce) = 0;
  virtual SpeedPassResult RunSpeedPass(ULONG requiredMask, std::vector<std::u16string>& files, DWORD openFlags,
                                       const std::u16string& caption) = 0;
  // Waits without taking user input.
  virtual void Wait(DWORD milliseconds) = 0;
};

// The result of the read-speed comparison; "n/a" stands for a speed without elapsed time and for a ratio
// without a direct speed.
std::u16string FormatSpeedComparison(const SpeedPassResult& direct, const SpeedPassResult& cached);

class MainCacheCommands final : public MainWindowCommands {
 public:
  static constexpr DWORD kRemoveWaitMs = 500;
  static constexpr DWORD kAfterDirectPassMs = 1000;
  static constexpr ULONG kForcedWriteCount = 0xFFFF;

  MainCacheCommands(MainCommandLinks links, CacheCommandsSystem& system, CacheCommandsWindows& windows);

  void OnAddDevice() override;
  void OnRemoveDevice() override;
  void OnStopCaching() override;
  void OnRestartCaching() override;
  void OnBuildCacheNow(bool forceRebuild) override;
  void OnShowCacheContent() override;
  void OnCheckSpeed(bool skipDirectPass) override;
  DeviceMenuState OnDeviceContextMenu() override;
  void OnToggleVolume() override;
  void OnEjectDevice() override;

 private:
  // The driver's fresh list and the index of the selected item's volume in it.
  struct Selection {
    DioVolumeList list;
    ULONG slot;
  };
  std::optional<Selection> FindSelectedSlot();
  void ForceFullRebuild();
  // The sources of the enabled caches' live entries, each once; nullopt when a cache file does not open.
  std::optional<std::vector<std::u16string>> CachedFiles(const DioVolumeList& list);
  void SendCachingSignal(ULONG code);
  ui::MessageAnswer Message(const std::u16string& text, ui::MessageIcon icon,
                            ui::MessageButtons buttons = ui::MessageButtons::Ok);

  MainCommandLinks m_links;
  CacheCommandsSystem& m_system;
  CacheCommandsWindows& m_windows;
};

}  // namespace zv
