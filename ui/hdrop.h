// The CF_HDROP block: a list of file paths as a drop target receives dropped files.
#pragma once

#include "platform/base/win_types.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zv::ui {

// A 20-byte header (offset of the paths, drop point, non-client flag, wide flag) and the paths in UTF-16,
// each with its terminating 0, then one more 0.
inline constexpr std::uint32_t kHDropHeaderSize = 20;

std::vector<BYTE> BuildHDrop(const std::vector<std::u16string>& paths);

// The paths of a block, as a drop target asks for them; a block too short for its header or not in UTF-16
// holds none, and a last path without its terminating 0 is left out.
std::vector<std::u16string> ReadHDrop(std::span<const BYTE> block);

}  // namespace zv::ui
