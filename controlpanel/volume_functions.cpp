/*
 * Reads the driver's packed volume list, where a slot number selects both an entry of Slots and
 * bit 1 << slot of each mask. The text helpers copy fixed fields out and build names and cache
 * paths from them. Two operations depend on call order: MarkSystemDiskVolumes changes the mask
 * GetDeviceKind reads, and LettersOfCacheVolumes supplies the set SkipSlotForLetter then extends.
 */
#include "controlpanel/volume_functions.h"

#include <cstring>

namespace zv {

namespace {

constexpr std::u16string_view GLOBAL_ROOT = u"\\\\?\\GLOBALROOT";

// The records are packed and may lie at any address: their texts are copied out, never referenced.
std::u16string FieldText(const void* field, std::size_t bytes) {
  std::u16string text(bytes / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), field, text.size() * sizeof(char16_t));
  if (const auto end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
  return text;
}

std::u16string ListCachePath(const DioVolumeList& list) { return FieldText(list.CachePath, sizeof list.CachePath); }

// Drops two characters without checking that they are a drive; a shorter path becomes empty.
std::u16string WithoutDrive(std::u16string path) { return path.size() >= 2 ? path.substr(2) : std::u16string(); }

}  // namespace

std::u16string SlotLabel(const DioVolumeSlot& slot) { return FieldText(slot.Label, sizeof slot.Label); }

std::u16string SlotDeviceName(const DioVolumeSlot& slot) {
  return FieldText(slot.DeviceName, sizeof slot.DeviceName);
}

char16_t SlotLetter(const DioVolumeSlot& slot) {
  // Only the low byte counts: 3 gives 'C', while 0 and anything above 26 give no letter.
  const unsigned index = slot.DriveIndex & 0xffu;
  return index >= 1 && index <= 26 ? static_cast<char16_t>(u'A' + index - 1) : 0;
}

// The order of the tests decides for a slot in several masks: a removable volume that
// MarkSystemDiskVolumes has marked is reported as system memory.
ULONG GetDeviceKind(const DioVolumeList& list, ULONG slot) {
  if (SlotIn(list.UnmanagedMemoryMask, slot)) return DEVICE_KIND_UNMANAGED_MEMORY;
  if (SlotIn(list.ManagedMemoryMask, slot)) return DEVICE_KIND_SYSTEM_MEMORY;
  if (SlotIn(list.RemovableMask, slot)) return DEVICE_KIND_REMOVABLE;
  return DEVICE_KIND_HARD_DISK;
}

void MarkSystemDiskVolumes(DioVolumeList& list, VolumeDisks& disks) {
  const std::optional<VolumeDisk> system = disks.SystemDisk();
  if (!system) return;
  for (ULONG i = 0; i < DIO_VOLUME_SLOTS; ++i) {
    if (!SlotIn(list.VolumeMask, i)) continue;
    const std::optional<VolumeDisk> disk = disks.DiskOfVolume(SlotDeviceName(list.Slots[i]));
    // A volume whose disk cannot be found keeps its bit as it was. Slot 3 on the system's disk
    // sets 0x8.
    if (disk && disk->number == system->number) list.ManagedMemoryMask |= 1u << i;
  }
}

std::set<USHORT> LettersOfCacheVolumes(const DioVolumeList& list) {
  std::set<USHORT> letters;
  for (ULONG i = 0; i < DIO_VOLUME_SLOTS; ++i) {
    if (SlotIn(list.VolumeMask, i) && SlotIn(list.CacheFileMask, i) &&
        (SlotIn(list.DisabledMask, i) || SlotIn(list.CacheLoadedMask, i)) && list.Slots[i].DriveIndex != 0)
      letters.insert(USHORT{list.Slots[i].DriveIndex});
  }
  return letters;
}

// A slot with a loaded or disabled cache is never skipped. Among the others the first to use a
// letter keeps it and later ones are skipped, so the result depends on the order of calls. Index 0
// means no letter and never clashes.
bool SkipSlotForLetter(const DioVolumeList& list, ULONG slot, std::set<USHORT>& letters) {
  const USHORT index = list.Slots[slot].DriveIndex;
  if (!SlotIn(list.DisabledMask, slot) && !SlotIn(list.CacheLoadedMask, slot) && index != 0 &&
      letters.contains(index))
    return true;
  if (index != 0) letters.insert(index);
  return false;
}

std::u16string SlotCacheFilePath(const DioVolumeList& list, ULONG slot) {
  // With device name "\Device\HarddiskVolume2" and cache path "C:\a.bin" this gives
  // "\\?\GLOBALROOT\Device\HarddiskVolume2\a.bin".
  return std::u16string(GLOBAL_ROOT) + SlotDeviceName(list.Slots[slot]) + WithoutDrive(ListCachePath(list));
}

std::u16string CachePathOf(const DioVolumeList& list) {
  std::u16string path = WithoutDrive(ListCachePath(list));
  if (path.starts_with(u"\\\\")) path.erase(0, 1);
  return path;
}

std::u16string VolumeDisplayName(const std::u16string& label, char16_t letter) {
  const std::u16string root = letter ? std::u16string{letter, u':', u'\\'} : std::u16string();
  if (!label.empty() && letter) return label + u" (" + root + u")";
  if (letter) return root;
  return label;
}

}  // namespace zv
