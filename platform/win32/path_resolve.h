// Windows paths to POSIX paths. Drive paths and "\\?\GLOBALROOT\Device\..." paths go through the volume map;
// their ".." cannot climb above the volume's root, as on Windows. POSIX paths (absolute or relative) are taken
// as they are, except that a backslash separates components as on Windows.
#pragma once

#include "platform/base/win_types.h"
#include "platform/host/volume_map.h"

#include <optional>
#include <string>
#include <string_view>

namespace zv::win32 {

// The POSIX path, or nullopt with the Win32 error in *error. `volumeRootLength`, when given, receives how much of
// the result is the volume's root (its view or directory) for a path on a volume, else 0.
std::optional<std::string> ResolvePath(std::u16string_view path, DWORD* error,
                                       std::size_t* volumeRootLength = nullptr);

// The way back: the drive path ("S:\apps") of an absolute POSIX path at or below the view or the directory of
// a volume with a drive letter; the deepest such volume holds it. nullopt when no lettered volume does.
std::optional<std::u16string> DrivePathOf(std::string_view path, const VolumeMap& map);
// The same through the volume map of the current root.
std::optional<std::u16string> DrivePathOf(std::string_view path);

}  // namespace zv::win32
