// What the applications-priority lists show for a path: the program it stands for, a display name and an icon.
// A path is a shortcut (ResolveShortcut) or a program itself (a regular file with an execute bit).
#pragma once

#include "controlpanel/resolve_shortcut.h"

#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct ResolvedProgram {
  std::u16string displayName;
  std::u16string target;  // the program's path; its drive path when a lettered volume holds it
  std::u16string icon;    // an icon file or theme name; empty: none
  bool hasIconLocation = false;
};

// What resolving needs besides the path.
struct ProgramResolveContext {
  ProgramSearchFolders search;
  // The application folders whose entries name programs (for a program's description).
  std::vector<std::u16string> entryFolders;
  BadShortcutList* badShortcuts = nullptr;
};

// False when the path leads to no program; `out` is then left as it was.
bool ResolveProgram(std::u16string_view path, const ProgramResolveContext& context, ResolvedProgram* out);

// The name the application entries give the program: the Name of the first entry of the folders (searched
// through, links not followed) whose Exec leads to it. False when none does: programs carry no description of
// their own here.
bool GetFileDescription(std::u16string_view file, const ProgramResolveContext& context,
                        std::u16string* description);

// The icon shown for a file that names none: the generic program icon when the file is there (a Windows path
// through the volume map), else none.
std::u16string GetShellIcon(std::u16string_view path);

}  // namespace zv
