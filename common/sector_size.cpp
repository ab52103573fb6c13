/*
 * Cuts a path down to the root of its volume and asks the system for that volume's bytes per
 * sector, with a fixed size when a step fails.
 */
#include "common/sector_size.h"

#include "platform/win32/file_api.h"

#include <algorithm>

namespace zv {

namespace {
constexpr std::uint32_t kFallbackSectorSize = 4096;
constexpr size_t kMaxPathUnits = 259;  // MAX_PATH less its terminator
}  // namespace

std::optional<std::u16string> SectorQueryRoot(std::u16string_view path) {
  std::u16string root(path.substr(0, std::min(path.size(), kMaxPathUnits)));
  root = root.substr(0, root.find(u'\0'));
  if (!root.empty() && root[0] == u'\\') {
    // Drop the file name, then the folder it lies in (the cache folder), keeping the backslash before it.
    const auto last = root.rfind(u'\\');
    root.resize(last);
    const auto folder = root.rfind(u'\\');
    // A text such as "\x" has no second backslash and so no root.
    if (folder == std::u16string::npos) return std::nullopt;
    root.resize(folder + 1);
    return root;
  }
  const auto first = root.find(u'\\');
  if (first == std::u16string::npos) return std::nullopt;
  root.resize(first + 1);
  return root;
}

std::uint32_t GetSectorSize(LPCWSTR path) {
  if (!path) return kFallbackSectorSize;
  const auto root = SectorQueryRoot(path);
  if (!root) return kFallbackSectorSize;
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  // A reported size of 0 is refused too, as it cannot serve as a page size.
  if (!GetDiskFreeSpaceW(root->c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters) ||
      bytesPerSector == 0)
    return kFallbackSectorSize;
  return bytesPerSector;
}

}  // namespace zv
