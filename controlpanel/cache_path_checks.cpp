/*
 * Checks cache file paths purely as text, one form starting with a drive letter and the other
 * built from a volume slot of the driver's list. Both tie the path to the list and then pass the
 * remainder through SoundParts. Nothing is opened, so a path that passes need not exist.
 */
#include "controlpanel/cache_path_checks.h"

#include "controlpanel/volume_functions.h"

namespace zv {
namespace {

// Backslash-separated parts, each non-empty, neither "." nor "..", without '/', ':' or control characters.
bool SoundParts(std::u16string_view rest) {
  if (rest.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = rest.find(u'\\', start);
    const std::u16string_view part = rest.substr(start, end == std::u16string_view::npos ? rest.npos : end - start);
    // A doubled or trailing backslash yields an empty part: "folder\" splits into "folder" and "",
    // and is refused.
    if (part.empty() || part == u"." || part == u"..") return false;
    for (const char16_t c : part)
      if (c < 0x20 || c == 0x7f || c == u'/' || c == u':') return false;
    if (end == std::u16string_view::npos) return true;
    start = end + 1;
  }
}

bool LetterListed(char16_t letter, const DioVolumeList& list) {
  for (ULONG i = 0; i < DIO_VOLUME_SLOTS; ++i)
    if (SlotIn(list.VolumeMask, i) && SlotLetter(list.Slots[i]) == letter) return true;
  return false;
}

}  // namespace

bool IsDrivePathOnListedVolume(const std::u16string& path, const DioVolumeList& list) {
  // The shortest path accepted has four characters, as in "C:\x"; testing the size first also
  // guards the indexing that follows.
  if (path.size() < 4 || path[1] != u':' || path[2] != u'\\') return false;
  // LetterListed compares exactly, so "d" is raised to "D" before the search.
  const char16_t letter = path[0] >= u'a' && path[0] <= u'z' ? static_cast<char16_t>(path[0] - u'a' + u'A') : path[0];
  if (letter < u'A' || letter > u'Z' || !LetterListed(letter, list)) return false;
  return SoundParts(std::u16string_view(path).substr(3));
}

std::optional<std::u16string> CheckedSlotCacheFilePath(const DioVolumeList& list, ULONG slot) {
  // The slot indexes list.Slots below, so its range must be checked first.
  if (slot >= DIO_VOLUME_SLOTS) return std::nullopt;
  const std::u16string device = SlotDeviceName(list.Slots[slot]);
  constexpr std::u16string_view kDevicePrefix = u"\\Device\\";
  // The prefix is cut off because its leading backslash would count as an empty part; "\Device\V1"
  // leaves "V1" to check.
  if (!device.starts_with(kDevicePrefix) || !SoundParts(std::u16string_view(device).substr(kDevicePrefix.size())))
    return std::nullopt;
  std::u16string path = SlotCacheFilePath(list, slot);
  // What follows the device: the driver's cache path without its drive, "\folder\file".
  constexpr std::u16string_view kGlobalRoot = u"\\\\?\\GLOBALROOT";
  // Relies on SlotCacheFilePath beginning with this root and the same device name: for
  // "\Device\V1" it skips 14 + 10 = 24 characters. On a path shorter than that, substr would
  // throw.
  const std::u16string_view rest = std::u16string_view(path).substr(kGlobalRoot.size() + device.size());
  // The backslash must come right after the device name, so a longer name that merely begins with
  // it does not pass.
  if (rest.size() < 2 || rest[0] != u'\\' || !SoundParts(rest.substr(1))) return std::nullopt;
  return path;
}

}  // namespace zv
