// The devices an allocation run compares: the cache configuration the user wants and the one in force, as
// far as the cache files depend on them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zv {

constexpr std::uint32_t DEVICE_KIND_SYSTEM_MEMORY = 1;
constexpr std::uint32_t DEVICE_KIND_UNMANAGED_MEMORY = 8;
constexpr std::uint32_t DEVICE_STATE_NO_CACHE = 4;

struct AllocationPartition {
  std::u16string CacheFilePath;  // where this volume's cache file lies, as the programs open it
  std::uint64_t VolumeId = 0;    // the driver's identity of the volume
};

struct AllocationDevice {
  std::uint32_t Kind = 0;
  std::uint32_t State = DEVICE_STATE_NO_CACHE;
  std::int32_t CachePartition = -1;  // index in Partitions; -1 none
  std::uint64_t CacheSize = 0;       // bytes
  bool Encrypted = false;
  std::vector<AllocationPartition> Partitions;
};

// Whether the device's cache file must be touched to go from one setting to the other.
bool CacheSettingDiffers(const AllocationDevice& wanted, const AllocationDevice& inForce);

// The device of the list that is the same device: one that shares a volume with it. Null when the list has
// none (the device came or went between the two lists).
const AllocationDevice* FindSameDevice(const AllocationDevice& device, const std::vector<AllocationDevice>& list);

}  // namespace zv
