// Shortcut (.lnk) files read field by field from their bytes, without any shell object. Every read is bounded by
// the file and by the section it belongs to, so a damaged or hostile file gives false, never an overread.
#pragma once

#include <string>
#include <string_view>

namespace zv {

// What a shortcut file names. Paths hold fewer than 260 characters.
struct ShortcutFileFields {
  std::u16string rawTarget;     // local base path + common path suffix, environment variables unexpanded
  int iconIndex = 0;
  std::u16string iconLocation;  // empty unless hasIconLocation
  bool hasIconLocation = false;
};

// Which targets a parse accepts: the direct parse takes local paths only and leaves network shares to the
// resolver's fallback, which also takes "\\server\share" + the common path suffix.
enum class ShortcutTargets { Local, LocalOrNetwork };

// The fields of the shortcut whose bytes are given. False when the bytes are not a shortcut with a target of
// the kinds asked for: advertised (installer) and ID-list-only shortcuts have no counterpart here.
bool ParseShortcutBytes(std::string_view bytes, ShortcutFileFields* out,
                        ShortcutTargets targets = ShortcutTargets::Local);

// The same for the file at a Windows or POSIX path; false also when it cannot be read.
bool ParseShortcutFile(std::u16string_view path, ShortcutFileFields* out,
                       ShortcutTargets targets = ShortcutTargets::Local);

}  // namespace zv
