/*
 * Folds the driver's flat table of volume slots into devices with partitions, then answers
 * questions about the result: paths, texts, images and differences. BuildDeviceList is the one
 * function that fills the model; the functions after it only read it. A slot's properties come
 * from bit masks in the volume list, and CachePartition ties a device to the partition that holds
 * its cache file, with -1 for none.
 */
#include "controlpanel/device_list.h"

#include <algorithm>

#include "common/driver_requests.h"
#include "controlpanel/device_images.h"
#include "controlpanel/device_texts.h"

namespace zv {

namespace {

constexpr std::u16string_view GLOBAL_ROOT = u"\\\\?\\GLOBALROOT";

bool HasLetter(const PartitionRecord& p) { return p.DriveLetter >= u'A' && p.DriveLetter <= u'Z'; }

ULONG StateOf(const DioVolumeList& list, ULONG slot) {
  // Tested first, so a slot with both bits set counts as disabled.
  if (SlotIn(list.DisabledMask, slot)) return DEVICE_STATE_DISABLED;
  if (SlotIn(list.CacheLoadedMask, slot)) return DEVICE_STATE_LOADED;
  return DEVICE_STATE_NOT_LOADED;
}

std::u16string WithoutTrailingBackslash(std::u16string name) {
  if (!name.empty() && name.back() == u'\\') name.pop_back();
  return name;
}

}  // namespace

DeviceList BuildDeviceList(VolumeDisks& disks) {
  DeviceList result;
  VolumeListRequest request;
  if (!request.TryQuery(DIO_NT_ENUM_VOLUMES_EX)) return result;
  result.Volumes = request.OutRecord;
  // A reference into the result, so whatever the helpers below change in the list is also what the
  // caller receives.
  DioVolumeList& list = result.Volumes;
  MarkSystemDiskVolumes(list, disks);
  result.CachePath = CachePathOf(list);

  std::set<USHORT> letters = LettersOfCacheVolumes(list);
  for (ULONG i = 0; i < DIO_VOLUME_SLOTS; ++i) {
    if (!SlotIn(list.VolumeMask, i)) continue;
    if (SkipSlotForLetter(list, i, letters)) continue;
    const DioVolumeSlot& slot = list.Slots[i];
    const std::optional<VolumeDisk> disk = disks.DiskOfVolume(SlotDeviceName(slot));
    const bool keyIsSlot = SlotIn(list.RemovableMask, i);
    // Slot 2 of a removable volume and disk 2 both give key 2; keyIsSlot keeps them apart in the
    // search below. Fixed volumes whose disk is unknown share key -1 and so fall into one device.
    const std::int32_t key = keyIsSlot ? static_cast<std::int32_t>(i) : disk ? disk->number : -1;

    auto device = std::find_if(result.Devices.begin(), result.Devices.end(), [&](const DeviceRecord& d) {
      return d.DiskNumber == key && d.KeyIsSlot == keyIsSlot;
    });
    if (device == result.Devices.end()) {
      DeviceRecord fresh;
      fresh.Kind = GetDeviceKind(list, i);
      fresh.DiskNumber = key;
      fresh.KeyIsSlot = keyIsSlot;
      fresh.Media = MediaOf(fresh.Kind, disk);
      result.Devices.push_back(std::move(fresh));
      // push_back may move the vector's storage, which invalidates the iterator from the search,
      // so it is taken anew.
      device = result.Devices.end() - 1;
    }

    PartitionRecord partition;
    partition.DeviceName = WithoutTrailingBackslash(SlotDeviceName(slot));
    partition.Label = SlotLabel(slot);
    // A low byte of 3 gives 67, 'C'; 0 gives 64, '@', which HasLetter rejects.
    partition.DriveLetter = static_cast<char16_t>((slot.DriveIndex & 0xffu) + 64);
    partition.Slot = static_cast<int>(i);
    partition.VolumeId = slot.VolumeId;
    std::int32_t position = static_cast<std::int32_t>(device->Partitions.size());
    // The system volume goes to the front. A cache partition already recorded moves up by one with
    // the rest: index 1 becomes 2.
    if (disk && disk->systemVolume) {
      device->Partitions.insert(device->Partitions.begin(), partition);
      if (device->CachePartition != -1) ++device->CachePartition;
      position = 0;
    } else {
      device->Partitions.push_back(partition);
    }

    if (SlotIn(list.CacheFileMask, i)) {
      VolumeInfoRequest info;
      info.InRecord.VolumeId = slot.VolumeId;
      // If the size cannot be asked it is taken as 0, but the partition is still recorded as the
      // one with the cache file.
      const ULONGLONG size = info.TryTransact(DIO_NT_GET_VOLUME_INFO) ? ULONGLONG{info.OutRecord.CacheFileSize} : 0;
      device->CacheSize = size;
      device->Partitions[static_cast<std::size_t>(position)].CacheFileSize = size;
      device->CachePartition = position;
      // The device was created from the first of its slots, so kind and media are worked out again
      // from the slot that holds the cache. If several slots of a device have a cache file, the
      // last one sets these fields.
      device->Kind = GetDeviceKind(list, i);
      device->Media = MediaOf(device->Kind, disk);
      device->Encrypted = SlotIn(list.EncryptedMask, i);
      device->State = StateOf(list, i);
    }
  }
  return result;
}

std::u16string CacheFilePath(const DeviceList& list, const DeviceRecord& device, int partition) {
  // An index of -1 becomes a huge unsigned value here, so at() throws; callers must check
  // CachePartition before passing it.
  const PartitionRecord& p = device.Partitions.at(static_cast<std::size_t>(partition));
  // CachePath is appended without a separator, so it has to bring its own leading backslash.
  if (HasLetter(p)) return std::u16string{p.DriveLetter, u':'} + list.CachePath;
  return std::u16string(GLOBAL_ROOT) + p.DeviceName + list.CachePath;
}

std::u16string PartitionRootPath(const DeviceRecord& device, int partition) {
  // GetVolumeInformationW needs the trailing backslash on a root path; without it, as
  // PartitionDevicePath returns it, the path names the volume device itself.
  return PartitionDevicePath(device, partition) + u"\\";
}

std::u16string PartitionDevicePath(const DeviceRecord& device, int partition) {
  return std::u16string(GLOBAL_ROOT) + device.Partitions.at(static_cast<std::size_t>(partition)).DeviceName;
}

std::u16string GetPartitionName(const DeviceRecord& device, int partition) {
  const PartitionRecord& p = device.Partitions.at(static_cast<std::size_t>(partition));
  return VolumeDisplayName(p.Label, HasLetter(p) ? p.DriveLetter : 0);
}

std::u16string GetDeviceText(const DeviceRecord& device) {
  if (device.Kind == DEVICE_KIND_SYSTEM_MEMORY) return std::u16string(TEXT_SYSTEM_MEMORY);
  if (device.Kind == DEVICE_KIND_UNMANAGED_MEMORY) return std::u16string(TEXT_ADVANCED_MEMORY_CACHE);
  if (device.Partitions.empty()) return {};
  // Without a cache file the first partition names the device.
  return GetPartitionName(device, device.CachePartition == -1 ? 0 : device.CachePartition);
}

int GetPartitionIcon(const DeviceRecord& device, int partition) {
  const PartitionRecord& p = device.Partitions.at(static_cast<std::size_t>(partition));
  return GetDeviceIcon(device.Kind, device.Media, HasLetter(p));
}

bool Differs(const DeviceRecord& a, const DeviceRecord& b) {
  // Two devices without a cache file need no work, even if their kinds or remembered sizes differ.
  // Past this line, a missing cache file on one side alone counts as a difference, while a change
  // among disabled, loaded and not loaded does not.
  if (a.State == DEVICE_STATE_NO_CACHE_FILE && b.State == DEVICE_STATE_NO_CACHE_FILE) return false;
  return !(a.Encrypted == b.Encrypted && a.CachePartition == b.CachePartition && a.CacheSize == b.CacheSize &&
           a.State != DEVICE_STATE_NO_CACHE_FILE && b.State != DEVICE_STATE_NO_CACHE_FILE && a.Kind == b.Kind);
}

bool ListsDiffer(const DeviceList& a, const DeviceList& b) {
  // Devices are paired by position: one of a with no counterpart in b counts as a difference,
  // while extra devices at the end of b are not looked at.
  for (std::size_t i = 0; i < a.Devices.size(); ++i) {
    if (i >= b.Devices.size() || Differs(a.Devices[i], b.Devices[i])) return true;
  }
  return false;
}

// The result points into the list's own vector, so it is valid only while that list lives and its
// devices are not added to or removed.
const DeviceRecord* FindSameDevice(const DeviceRecord& device, const DeviceList& list) {
  for (const DeviceRecord& candidate : list.Devices)
    for (const PartitionRecord& mine : device.Partitions)
      for (const PartitionRecord& theirs : candidate.Partitions)
        if (mine.VolumeId == theirs.VolumeId) return &candidate;
  return nullptr;
}

}  // namespace zv
