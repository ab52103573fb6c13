/*
 * Finds the name of the file system under a volume. The root is turned into a directory through
 * the volume map, and the process's mount table then tells which mount holds that directory. The
 * daemon's own mounts are taken out of the list before the lookup, so that it finds what lies
 * beneath them. Each step that fails sets an error and returns before the caller's buffer is
 * touched.
 */
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/volume_api.h"
#include "platform/host/mount_info.h"
#include "platform/host/volume_map.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <optional>
#include <string>

namespace {

constexpr std::u16string_view kGlobalRoot = u"\\\\?\\GLOBALROOT";

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
  // Must come first: std::equal reads as many characters of the text as the prefix has.
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char16_t a, char16_t b) { return std::towupper(a) == std::towupper(b); });
}

std::u16string_view WithoutTrailingBackslash(std::u16string_view root) {
  while (!root.empty() && (root.back() == u'\\' || root.back() == u'/')) root.remove_suffix(1);
  return root;
}

// The folder whose file system the volume has: the volume's own directory, not the view that may cover it.
std::optional<std::string> VolumeDirectory(std::u16string_view root) {
  // A root that begins with a slash is already a host path and is used as it stands, without the
  // volume map.
  if (!root.empty() && root[0] == u'/') return zv::Utf16ToUtf8(root);
  const auto map = zv::VolumeMap::Load();
  if (!map) return std::nullopt;
  const zv::VolumeMapEntry* entry = nullptr;
  if (StartsWithNoCase(root, kGlobalRoot)) {
    // "\\?\GLOBALROOT\Device\X\" is looked up as "\Device\X": the prefix is cut off and so are the
    // slashes at the end.
    entry = map->FindByDevice(WithoutTrailingBackslash(root.substr(kGlobalRoot.size())));
  } else if (root.size() >= 2 && root[1] == u':') {
    // Only the first two characters count, and the letter is raised first, so "c:\" and "C:" find
    // the same entry.
    entry = map->FindByLetter(static_cast<char16_t>(std::towupper(root[0])));
  }
  // An unknown volume, a root of another form and a map that does not load all end as
  // ERROR_PATH_NOT_FOUND in the caller.
  if (!entry) return std::nullopt;
  return entry->directory;
}

}  // namespace

BOOL GetVolumeInformationW(LPCWSTR rootPathName, LPWSTR volumeNameBuffer, DWORD, DWORD* volumeSerialNumber,
                           DWORD* maximumComponentLength, DWORD* fileSystemFlags, LPWSTR fileSystemNameBuffer,
                           DWORD fileSystemNameSize) {
  if (!rootPathName || volumeNameBuffer || volumeSerialNumber || maximumComponentLength || fileSystemFlags ||
      !fileSystemNameBuffer || fileSystemNameSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto directory = VolumeDirectory(rootPathName);
  if (!directory) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const auto text = zv::ReadOwnMountInfo();
  auto mounts = text ? zv::ParseMountInfo(*text) : std::nullopt;
  if (!mounts) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  // The daemon's views cover volume directories; the file system is what they cover.
  std::erase_if(*mounts, [](const zv::MountInfoEntry& m) { return m.fsType == "fuse.zenvaro"; });
  const zv::MountInfoEntry* mount = zv::MountHolding(*mounts, *directory, ~0u, ~0u);
  if (!mount) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  const std::u16string name = zv::Utf8ToUtf16(mount->fsType);
  // The size counts the closing null: "ext4" needs 5, so a buffer of 4 is refused with nothing
  // written.
  if (name.size() + 1 > fileSystemNameSize) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::copy(name.begin(), name.end(), fileSystemNameBuffer);
  fileSystemNameBuffer[name.size()] = u'\0';
  return TRUE;
}
