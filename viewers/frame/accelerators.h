// Accelerator tables: keys with their modifiers that send a command to the frame.
#pragma once

#include "platform/base/win_types.h"

#include <optional>
#include <vector>

namespace zv::viewers {

// Virtual-key codes of the keys the viewers use; letters and digits are their upper-case characters.
inline constexpr int VK_INSERT = 0x2D;
inline constexpr int VK_DELETE = 0x2E;
inline constexpr int VK_F5 = 0x74;

struct KeyStroke {
  int key = 0;
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool operator==(const KeyStroke&) const = default;
};

struct Accelerator {
  KeyStroke keys;
  UINT command = 0;
};

// The command of the entry whose keys and modifiers match exactly; nullopt when none does.
std::optional<UINT> TranslateAccelerator(const std::vector<Accelerator>& table, const KeyStroke& stroke);

// Copy (Ctrl+C, Ctrl+Insert) and select all (Ctrl+A, sending selectAllCommand): the keys of both viewers.
std::vector<Accelerator> SharedAccelerators(UINT selectAllCommand);

}  // namespace zv::viewers
