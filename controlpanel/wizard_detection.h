// The configuration wizard's proposals: which partition of each device gets the cache, how large each cache
// should be, and which devices are worth a cache, judged against the system disk.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controlpanel/device_list.h"

namespace zv {

inline constexpr ULONGLONG WIZARD_MIB = 1'048'576;
inline constexpr ULONGLONG WIZARD_LEAST_CACHE = 0x8000000;    // 128 MiB: a smaller cache is not recommended
inline constexpr ULONGLONG WIZARD_LARGEST_CACHE = 0xFFF00000;  // 4095 MiB
inline constexpr std::size_t WIZARD_DISK_SLOTS = 4;

bool IsMemoryDevice(const DeviceRecord& device);
// The memory device the disks are judged against (the last one), or null when the list has none.
const DeviceRecord* BaselineDevice(const DeviceList& list);
// The random-read score of the baseline device; 0 without one.
LONG BaselineScore(const DeviceList& list);

// Bytes free to the caller under a partition's root; nullopt when it cannot be read.
using FreeSpaceReader = std::function<std::optional<ULONGLONG>(const std::u16string& root)>;

// The partition with the most free space, counting the device's own cache as free; ties keep the earlier
// one, no free space anywhere the first. Unreadable free space counts as 0. Sets `best` to that free space.
std::int32_t ChooseCachePartition(const DeviceRecord& device, const FreeSpaceReader& freeSpace, ULONGLONG& best);

// The memory cache for this much memory seen by the system and hidden from it.
ULONGLONG ProposeMemoryCacheSize(ULONGLONG physicalMemory, ULONGLONG hiddenMemory);

// Chooses every device's partition and size; memory devices become unmanaged memory when hidden memory was
// found.
void ProposeCacheSizes(DeviceList& list, ULONGLONG physicalMemory, ULONGLONG hiddenMemory,
                       const FreeSpaceReader& freeSpace);

// Marks the memory devices whose proposal is large enough as recommended; their indices in order.
std::vector<std::size_t> RecommendMemory(DeviceList& list);

// Marks the disks with the four largest benefits ((size in MiB + 128) x score) among those large enough and
// more than half as fast as the baseline at random reads; their indices from the smallest benefit up.
std::vector<std::size_t> RecommendDisks(DeviceList& list, LONG baselineScore);

// Every proposal down to a whole MiB.
void RoundProposals(DeviceList& list);

}  // namespace zv
