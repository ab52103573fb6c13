// The control panel's device model: the driver's volumes grouped into the devices a user thinks in. The
// disk that holds the system's root is offered only as "System Memory"; a fixed disk is one device with its
// partitions; each removable volume is a device of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "controlpanel/device_media.h"
#include "controlpanel/volume_functions.h"
#include "driver/control_records.h"
#include "platform/host/volume_disks.h"

namespace zv {

// Device states.
inline constexpr ULONG DEVICE_STATE_DISABLED = 1;
inline constexpr ULONG DEVICE_STATE_LOADED = 2;
inline constexpr ULONG DEVICE_STATE_NOT_LOADED = 3;
inline constexpr ULONG DEVICE_STATE_NO_CACHE_FILE = 4;

struct PartitionRecord {
  std::u16string DeviceName;  // without a trailing backslash
  std::u16string Label;
  char16_t DriveLetter = 0;   // the low byte of DriveIndex + 64: below 'A' when the volume has no letter
  int Slot = 0;
  ULONGLONG CacheFileSize = 0;
  ULONGLONG VolumeId = 0;
};

struct DeviceRecord {
  ULONG Kind = DEVICE_KIND_HARD_DISK;
  ULONG State = DEVICE_STATE_NO_CACHE_FILE;
  std::vector<PartitionRecord> Partitions;
  std::int32_t CachePartition = -1;
  // Grouping key: a fixed volume's disk number (-1 when unknown), or a removable volume's slot number. The
  // two number spaces overlap, so a removable volume's key is marked as a slot.
  std::int32_t DiskNumber = -1;
  bool KeyIsSlot = false;
  ULONGLONG CacheSize = 0;
  bool Encrypted = false;
  bool SpeedMeasured = false;
  std::int32_t ReadSpeed = 0;
  std::int32_t SeekTime = 0;
  DeviceMedia Media = DeviceMedia::HardDisk;
};

struct DeviceList {
  std::vector<DeviceRecord> Devices;
  std::u16string CachePath;
  DioVolumeList Volumes{};
};

// The device list of the driver's volumes now; empty when the driver cannot be asked.
DeviceList BuildDeviceList(VolumeDisks& disks);

std::u16string CacheFilePath(const DeviceList& list, const DeviceRecord& device, int partition);
std::u16string PartitionRootPath(const DeviceRecord& device, int partition);
std::u16string PartitionDevicePath(const DeviceRecord& device, int partition);
std::u16string GetPartitionName(const DeviceRecord& device, int partition);
std::u16string GetDeviceText(const DeviceRecord& device);
// The list image of a partition: its device's memory kind, else its drive.
int GetPartitionIcon(const DeviceRecord& device, int partition);

// Whether the device's cache must be touched to go from a to b.
bool Differs(const DeviceRecord& a, const DeviceRecord& b);
// Whether any device of a differs from the device at its place in b; b comes from the same build as a.
bool ListsDiffer(const DeviceList& a, const DeviceList& b);
// The device of the list that is the same device: one that shares a volume with it. Null when the list has
// none (the device came or went between two builds, which shifts the positions of the others).
const DeviceRecord* FindSameDevice(const DeviceRecord& device, const DeviceList& list);

}  // namespace zv
