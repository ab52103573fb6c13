// Paths that come from the driver or from cache files are opened only when they have the one form expected
// of them: a name cannot climb out of its volume or point anywhere else.
#pragma once

#include <optional>
#include <string>

#include "driver/control_records.h"

namespace zv {

// "X:\a\b" on a drive letter that one of the list's volumes holds; no empty, "." or ".." part, no
// forward slash and no control character.
bool IsDrivePathOnListedVolume(const std::u16string& path, const DioVolumeList& list);

// The slot's cache file path (SlotCacheFilePath) when its device name is "\Device\<name>" and the driver's
// cache path is "?:\..." in sound parts; nullopt otherwise.
std::optional<std::u16string> CheckedSlotCacheFilePath(const DioVolumeList& list, ULONG slot);

}  // namespace zv
