// One cache-file job of an allocation run, and the jobs that take the disks from one cache configuration to
// another.
#pragma once

#include "controlpanel/device_list.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace zv {

constexpr std::uint64_t MIN_CACHE_FILE_SIZE = 16ULL << 20;

struct AllocationJob {
  std::u16string Path;
  std::uint64_t Size = 0;  // bytes, a multiple of 4096; 0 = delete the file
  std::uint32_t Flags = 0; // header flags of a new or kept file
};

// A job while it runs: written by its worker only, read by the dialog's timer.
struct AllocationRequest {
  explicit AllocationRequest(AllocationJob job) : Job(std::move(job)) {}
  const AllocationJob Job;
  std::atomic<int> Progress{0};  // 0 at the start, 90 once the file has its size, 100 at the end
  std::atomic<int> Failed{0};
  std::atomic<bool> Done{false};  // the worker's last step
};

// The header flags a device's cache file carries.
std::uint32_t CacheFileFlagsFor(const DeviceRecord& device);

// For every wanted device whose setting differs from the same device in force: one sizing job for its cache
// partition and a delete job for each other partition that may hold a cache file, at the paths of the wanted
// list. Devices are paired by identity, not by position, so lists of different length or order are safe.
std::vector<AllocationJob> PlanAllocation(const DeviceList& wanted, const DeviceList& inForce);

}  // namespace zv
