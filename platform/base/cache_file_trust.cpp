/*
 * Judges a cache file and its folder from owner, group and mode bits alone, without touching the
 * disk; both have to pass.
 */
#include "platform/base/cache_file_trust.h"

namespace zv {

namespace {

constexpr std::uint32_t kRoot = 0;
constexpr std::uint32_t kGroupRights = 0070;
constexpr std::uint32_t kGroupWrite = 0020;
constexpr std::uint32_t kOtherRights = 0007;
constexpr std::uint32_t kOtherWrite = 0002;

bool TrustedGroup(std::uint32_t group, std::optional<std::uint32_t> adminGroup) {
  return group == kRoot || (adminGroup && group == *adminGroup);
}

}  // namespace

bool IsTrustedCacheFile(const FileOwnership& file, const FileOwnership& folder,
                        std::optional<std::uint32_t> adminGroup) {
  // The group matters only when the mode gives it something: 0600 passes with any group, 0640
  // needs root's or the admin group.
  const bool fileTrusted = file.Owner == kRoot && (file.Mode & kOtherRights) == 0 &&
                           ((file.Mode & kGroupRights) == 0 || TrustedGroup(file.Group, adminGroup));
  const bool folderTrusted = folder.Owner == kRoot && (folder.Mode & kOtherWrite) == 0 &&
                             ((folder.Mode & kGroupWrite) == 0 || TrustedGroup(folder.Group, adminGroup));
  return fileTrusted && folderTrusted;
}

}  // namespace zv
