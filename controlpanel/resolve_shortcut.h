// Shortcuts of the Start menu folders and what they lead to: .lnk files read from their bytes (with the
// resolver's fallback for network shares), and application entries (.desktop) whose Exec names a program found
// through the search folders. A shortcut that leads to no program is recorded in the bad-shortcut list and
// never opened again.
#pragma once

#include "controlpanel/bad_shortcuts.h"
#include "controlpanel/shortcut_file.h"

#include <string>
#include <string_view>
#include <vector>

namespace zv {

// Folders searched, in order, for a program an entry names without a folder (the folders of PATH).
struct ProgramSearchFolders {
  std::vector<std::u16string> folders;
};

// The folders of PATH.
ProgramSearchFolders PathSearchFolders();

struct ResolvedShortcut {
  std::u16string target;       // the program: a Windows path for a .lnk, the program file for an entry
  std::u16string icon;         // an icon file or theme name; empty when the shortcut names none
  bool hasIconLocation = false;
  std::u16string displayName;  // the entry's Name; empty for a .lnk
};

// False for a path that is no shortcut, a known bad shortcut, and a shortcut that leads to no program (which
// is then recorded as bad); `out` is then left as it was. Safe on any thread.
bool ResolveShortcut(std::u16string_view path, const ProgramSearchFolders& search, BadShortcutList& bad,
                     ResolvedShortcut* out);

// The fallback when the direct parse fails: reads network targets too; installer and ID-list shortcuts have
// no counterpart here and give false. It needs no set-up, so it works on every thread.
bool ResolveShortcutThroughShell(std::u16string_view path, ShortcutFileFields* out);

}  // namespace zv
