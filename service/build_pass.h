// The cache build pass: ranks the tracked files, takes the caches away from the driver, opens the cache file
// of every cache volume, fills them in short slices while the build may go on, publishes progress and fill
// levels, and hands the caches back to the driver.
#pragma once

#include "service/best_record.h"
#include "service/build_services.h"
#include "service/cache_device.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zv {

class CStatDatabase;

constexpr int CACHE_DEVICE_SLOTS = 32;
using CacheDevices = std::array<std::unique_ptr<CCacheDevice>, CACHE_DEVICE_SLOTS>;

// The run loop's requests as the pass sees them.
struct BuildPassRequests {
  const std::atomic<std::int32_t>& stop;
  const std::atomic<std::int32_t>& pause;
  std::int32_t pauseState;  // the pause request when the run loop's pass began
};

struct BuildPassServices {
  std::function<void(std::vector<BestRecord>&)> getBestRecords;
  CCacheDevice::FullPathOf fullPath;
  ICacheBuilderStat& builderStat;
  IIdleDetection& idle;
  HANDLE cacheNowEvent;  // "Global\ZenvaroCacheNowEvent", or null: then the event ends no build
  IBuildClock& clock;
};

// The ranking and the paths of the statistics database.
BuildPassServices StatDatabaseBuildServices(CStatDatabase& database, ICacheBuilderStat& builderStat,
                                            IIdleDetection& idle, HANDLE cacheNowEvent,
                                            IBuildClock& clock = SystemBuildClock());

class CCacheBuildPass {
 public:
  // How long the pass waits for the driver to release its caches before it leaves them alone.
  static constexpr DWORD RELEASE_WAIT_MILLIS = 10000;
  static constexpr DWORD RELEASE_POLL_MILLIS = 20;

  CCacheBuildPass(BuildPassServices services, BuildPassRequests requests);

  // manual: the build was asked for through the event. linked: the driver could be opened at service start.
  // True when every device was filled to the end. Failed driver requests throw CMyException; whatever way
  // the pass ends, the cache files are closed, caching is switched on again (when linked) and the event reset.
  bool Run(bool manual, bool linked);

  CacheDevices MakeDevices() const;
  // Opens the cache file of every cache volume the driver does not hold; memory caches come first.
  int OpenCacheDevices(CacheDevices& devices);
  // One slice: at most one file added or 128 records looked at. True when it wants to be called again.
  bool BuildCache(std::vector<BestRecord>& records, CacheDevices& devices, int count, int& devicePosition,
                  std::size_t& recordPosition);

 private:
  bool EventHolds() const;
  bool MayGoOn(bool manual);
  // True when the driver holds no cache any more.
  bool WaitForRelease();
  void ValidateDevice(std::vector<BestRecord>& records, CCacheDevice& device);
  void PublishFillLevel(const CCacheDevice& device, bool afterAdd);

  BuildPassServices m_services;
  BuildPassRequests m_requests;
  std::uint64_t m_startFree = 1;  // free bytes of the current device when its filling began, plus 1
  std::uint32_t m_driverFillLevel = 0;  // the level the driver was last told for the current device
};

}  // namespace zv
