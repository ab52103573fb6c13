// What the control panel asks of one volume of the driver's volume list: its kind, whether it lies on the
// system's disk, where its cache file is.
#pragma once

#include <set>
#include <string>

#include "driver/control_records.h"
#include "platform/host/volume_disks.h"

namespace zv {

// Device kinds.
inline constexpr ULONG DEVICE_KIND_SYSTEM_MEMORY = 1;
inline constexpr ULONG DEVICE_KIND_REMOVABLE = 2;
inline constexpr ULONG DEVICE_KIND_HARD_DISK = 4;
inline constexpr ULONG DEVICE_KIND_SOLID_STATE = 5;  // offered by the configuration windows only
inline constexpr ULONG DEVICE_KIND_UNMANAGED_MEMORY = 8;

inline bool SlotIn(ULONG mask, ULONG slot) { return slot < DIO_VOLUME_SLOTS && (mask & (1u << slot)) != 0; }

// The slot's texts up to their NUL (the whole field when it has none).
std::u16string SlotLabel(const DioVolumeSlot& slot);
std::u16string SlotDeviceName(const DioVolumeSlot& slot);

// The slot's drive letter in upper case; 0 when it has none.
char16_t SlotLetter(const DioVolumeSlot& slot);

// 8 when unmanaged memory, else 1 when managed memory, else 2 when removable, else 4.
ULONG GetDeviceKind(const DioVolumeList& list, ULONG slot);

// Adds every listed volume on the disk that holds the system's root to ManagedMemoryMask; nothing when that
// disk is unknown.
void MarkSystemDiskVolumes(DioVolumeList& list, VolumeDisks& disks);

// The drive indexes of the volumes whose cache file is loaded or disabled: their letters are theirs.
std::set<USHORT> LettersOfCacheVolumes(const DioVolumeList& list);
// Whether the slot is to be left out because its letter belongs to another volume's cache (a volume not
// left out takes its letter into `letters`).
bool SkipSlotForLetter(const DioVolumeList& list, ULONG slot, std::set<USHORT>& letters);

// "\\?\GLOBALROOT" + the slot's device name + the cache path without its drive ("?:").
std::u16string SlotCacheFilePath(const DioVolumeList& list, ULONG slot);

// The driver's cache path without its leading "?:", a doubled backslash at its start reduced to one.
std::u16string CachePathOf(const DioVolumeList& list);

// "%s (%c:\)", "%c:\", "%s" or empty, by which of label and letter there are.
std::u16string VolumeDisplayName(const std::u16string& label, char16_t letter);

}  // namespace zv
