// The cache commands' reach on the machine: the driver's control device, the cache files, measures.txt, the
// cache content viewer beside the running program, and device eject.
#pragma once

#include "controlpanel/main_cache_commands.h"

namespace zv {

class DriverCacheCommandsSystem final : public CacheCommandsSystem {
 public:
  std::optional<DioVolumeList> QueryVolumes() override;
  bool Signal(ULONG code) override;
  bool ToggleVolume(ULONGLONG volumeId) override;
  HANDLE OpenCacheFile(const std::u16string& path, bool writable, CacheFile& file) override;
  bool WriteCacheDirectory(HANDLE handle, CacheFile& file) override;
  void CloseCacheFile(HANDLE handle) override;
  void DeleteCacheFile(const std::u16string& path) override;
  // Starts "Stashlens" from the running program's folder with the path as its one argument.
  void StartCacheViewer(const std::u16string& cacheFilePath) override;
  EjectOutcome EjectDevice(const std::u16string& deviceName) override;
  void Shuffle(std::vector<std::u16string>& files) override;
  std::u16string LocalTimeText() override;
  void AppendMeasure(const std::u16string& entry) override;
};

}  // namespace zv
