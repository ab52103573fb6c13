// Who a cache file and the folder that holds it may belong to. The service copies files of every user into a
// cache file and the driver serves its pages in their place: only root and the admin group may write it or
// replace it, and nobody else may read it. The driver loads, the service fills and the programs that make
// cache files create them by this one rule.
#pragma once

#include <cstdint>
#include <optional>

namespace zv {

struct FileOwnership {
  std::uint32_t Owner;
  std::uint32_t Group;
  std::uint32_t Mode;  // permission bits
};

// What a new cache file is given: owner root, the admin group (root's group without one), this mode.
constexpr std::uint32_t CACHE_FILE_MODE = 0660;

// The file: root's, its group root's or the admin group when the group has any right to it, nothing for
// others. Its folder: root's, written by nobody but root and, through the group, root's group or the admin
// group.
bool IsTrustedCacheFile(const FileOwnership& file, const FileOwnership& folder,
                        std::optional<std::uint32_t> adminGroup);

}  // namespace zv
