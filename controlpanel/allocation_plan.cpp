/*
 * Turns the difference between two device lists into file jobs. Each wanted device is paired with
 * its counterpart in force, skipped when the two do not differ, and otherwise walked partition by
 * partition: the chosen partition gets the wanted size and the others get zero.
 */
#include "common/cache_file_format.h"
#include "controlpanel/allocation_request.h"

namespace zv {

std::uint32_t CacheFileFlagsFor(const DeviceRecord& device) {
  std::uint32_t flags = 0;
  if (device.Kind == DEVICE_KIND_SYSTEM_MEMORY) flags = CF_MEMORY;
  if (device.Kind == DEVICE_KIND_UNMANAGED_MEMORY) flags = CF_MEMORY | CF_UNMANAGED;
  if (device.Encrypted) flags |= CF_ENCRYPTED;
  return flags;
}

std::vector<AllocationJob> PlanAllocation(const DeviceList& wanted, const DeviceList& inForce) {
  const DeviceRecord unused;  // a device the configuration in force does not know had no cache
  std::vector<AllocationJob> jobs;
  for (const DeviceRecord& device : wanted.Devices) {
    const DeviceRecord* found = FindSameDevice(device, inForce);
    const DeviceRecord& before = found ? *found : unused;
    if (!Differs(device, before)) continue;
    for (size_t j = 0; j < device.Partitions.size(); ++j) {
      const bool chosen =
          static_cast<std::int32_t>(j) == device.CachePartition && device.State != DEVICE_STATE_NO_CACHE_FILE;
      // Rounds down to whole 4096-byte blocks: 10000 becomes 8192, and anything below 4096 becomes
      // 0, which makes a delete job.
      const std::uint64_t size = chosen ? device.CacheSize / 4096 * 4096 : 0;
      // The old size is known per device, not per partition, so a device that had a cache gets
      // delete jobs for all its unchosen partitions.
      if (size == 0 && before.CacheSize == 0) continue;
      jobs.push_back({CacheFilePath(wanted, device, static_cast<int>(j)), size, CacheFileFlagsFor(device)});
    }
  }
  return jobs;
}

}  // namespace zv
