/*
 * Finds the command for a key stroke by a linear search, and supplies the table entries that the
 * viewers share.
 */
#include "viewers/frame/accelerators.h"

#include "viewers/frame/frame_ids.h"

namespace zv::viewers {

std::optional<UINT> TranslateAccelerator(const std::vector<Accelerator>& table, const KeyStroke& stroke) {
  // The first matching entry wins. Ctrl+Shift+C does not match the Ctrl+C entry.
  for (const Accelerator& entry : table)
    if (entry.keys == stroke) return entry.command;
  return std::nullopt;
}

std::vector<Accelerator> SharedAccelerators(UINT selectAllCommand) {
  return {
      {{'C', true, false, false}, ID_EDIT_COPY},
      {{VK_INSERT, true, false, false}, ID_EDIT_COPY},
      {{'A', true, false, false}, selectAllCommand},
  };
}

}  // namespace zv::viewers
