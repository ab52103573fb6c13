/*
 * Turns measured devices into cache proposals. ProposeCacheSizes picks a partition and a size for
 * each device, RecommendMemory and RecommendDisks then mark the worthwhile ones as loaded, and
 * RoundProposals trims the sizes. The measured speeds must be in the records before BaselineScore
 * and RecommendDisks read them, and sizes must be proposed before either recommendation. The
 * functions share nothing but the list they are given.
 */
#include "controlpanel/wizard_detection.h"

#include <algorithm>
#include <array>

#include "controlpanel/device_probes.h"

namespace zv {

bool IsMemoryDevice(const DeviceRecord& device) {
  return device.Kind == DEVICE_KIND_SYSTEM_MEMORY || device.Kind == DEVICE_KIND_UNMANAGED_MEMORY;
}

const DeviceRecord* BaselineDevice(const DeviceList& list) {
  const DeviceRecord* baseline = nullptr;
  for (const DeviceRecord& device : list.Devices)
    if (IsMemoryDevice(device)) baseline = &device;
  return baseline;
}

LONG BaselineScore(const DeviceList& list) {
  const DeviceRecord* baseline = BaselineDevice(list);
  return baseline ? RandomReadScore(baseline->ReadSpeed, baseline->SeekTime) : 0;
}

std::int32_t ChooseCachePartition(const DeviceRecord& device, const FreeSpaceReader& freeSpace, ULONGLONG& best) {
  best = 0;
  std::int32_t chosen = 0;
  for (std::size_t j = 0; j < device.Partitions.size(); ++j) {
    const auto partition = static_cast<std::int32_t>(j);
    ULONGLONG free = freeSpace(PartitionRootPath(device, partition)).value_or(0);
    // With 3 GiB and 2 GiB free and a 2 GiB cache already on the second partition, the second one
    // wins with 4 GiB.
    if (partition == device.CachePartition) free += device.CacheSize;
    if (free > best) {
      best = free;
      chosen = partition;
    }
  }
  return chosen;
}

ULONGLONG ProposeMemoryCacheSize(ULONGLONG physicalMemory, ULONGLONG hiddenMemory) {
  constexpr ULONGLONG GIB = 0x40000000;
  const ULONGLONG total = physicalMemory + hiddenMemory;
  ULONGLONG size = 0;
  // 4 GiB physical with nothing hidden gives (4 - 1) / 3 = 1 GiB. The test on the total also keeps
  // the unsigned subtraction from wrapping.
  if (hiddenMemory > 2 * GIB) size = hiddenMemory;
  else if (total > GIB) size = (total - GIB) / 3;
  // 3 GiB seen plus 1.5 GiB hidden gives about 1.17 GiB above; this raises it to the full 1.5 GiB
  // hidden.
  size = std::max(size, hiddenMemory);
  return std::min(size, WIZARD_LARGEST_CACHE);
}

void ProposeCacheSizes(DeviceList& list, ULONGLONG physicalMemory, ULONGLONG hiddenMemory,
                       const FreeSpaceReader& freeSpace) {
  for (DeviceRecord& device : list.Devices) {
    ULONGLONG best = 0;
    // Must come before the assignments below, because it reads the old CacheSize and
    // CachePartition.
    const std::int32_t partition = ChooseCachePartition(device, freeSpace, best);
    if (IsMemoryDevice(device)) {
      device.CacheSize = ProposeMemoryCacheSize(physicalMemory, hiddenMemory);
      device.Kind = hiddenMemory != 0 ? DEVICE_KIND_UNMANAGED_MEMORY : DEVICE_KIND_SYSTEM_MEMORY;
    } else {
      device.CacheSize = std::min(best, WIZARD_LARGEST_CACHE);
    }
    device.CachePartition = partition;
  }
}

std::vector<std::size_t> RecommendMemory(DeviceList& list) {
  std::vector<std::size_t> recommended;
  for (std::size_t i = 0; i < list.Devices.size(); ++i) {
    DeviceRecord& device = list.Devices[i];
    if (!IsMemoryDevice(device) || device.CacheSize <= WIZARD_LEAST_CACHE) continue;
    device.State = DEVICE_STATE_LOADED;
    recommended.push_back(i);
  }
  return recommended;
}

std::vector<std::size_t> RecommendDisks(DeviceList& list, LONG baselineScore) {
  struct Slot {
    ULONGLONG benefit = 0;
    std::ptrdiff_t device = -1;
  };
  std::array<Slot, WIZARD_DISK_SLOTS> slots{};  // ascending benefit
  for (std::size_t i = 0; i < list.Devices.size(); ++i) {
    const DeviceRecord& device = list.Devices[i];
    if (IsMemoryDevice(device)) continue;
    const LONG score = RandomReadScore(device.ReadSpeed, device.SeekTime);
    // Fast devices score near the largest LONG: twice their score does not fit in 32 bits.
    if (!(std::int64_t{baselineScore} < 2 * std::int64_t{score})) continue;
    if (device.CacheSize <= WIZARD_LEAST_CACHE) continue;
    // The added 128 softens the weight of size: 256 MiB against 512 MiB compares as 384 to 640,
    // not 1 to 2. A negative score counts as 0, and a benefit of 0 gets no slot.
    const ULONGLONG benefit = (device.CacheSize / WIZARD_MIB + 128) * static_cast<ULONGLONG>(std::max<LONG>(score, 0));
    std::size_t below = 0;
    while (below < slots.size() && slots[below].benefit < benefit) ++below;
    if (below == 0) continue;
    // Drops the smallest entry and moves the others down: 30 put into {0, 0, 0, 50} gives {0, 0,
    // 30, 50}. On a tie with the smallest of four, the earlier device stays.
    for (std::size_t k = 1; k < below; ++k) slots[k - 1] = slots[k];
    slots[below - 1] = {benefit, static_cast<std::ptrdiff_t>(i)};
  }
  std::vector<std::size_t> recommended;
  for (const Slot& slot : slots) {
    if (slot.device < 0) continue;
    list.Devices[static_cast<std::size_t>(slot.device)].State = DEVICE_STATE_LOADED;
    recommended.push_back(static_cast<std::size_t>(slot.device));
  }
  return recommended;
}

void RoundProposals(DeviceList& list) {
  for (DeviceRecord& device : list.Devices) device.CacheSize -= device.CacheSize % WIZARD_MIB;
}

}  // namespace zv
