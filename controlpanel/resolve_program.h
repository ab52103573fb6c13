// What the applications-priority lists show for a path: the program it stands for, a display name and an icon.
// A path is a program itself (a regular file with an execute bit) or an application entry (.desktop) of the
// Start menu folders, whose Exec names the program.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct ResolvedProgram {
  std::u16string displayName;
  std::u16string target;  // the program's path
  std::u16string icon;    // an icon name or file, as the entry gives it
  bool hasIconLocation = false;
};

// Folders searched, in order, for a program an entry names without a folder (the folders of PATH).
struct ProgramSearchFolders {
  std::vector<std::u16string> folders;
};

// False when the path leads to no program; `out` is then left as it was.
bool ResolveProgram(std::u16string_view path, const ProgramSearchFolders& search, ResolvedProgram* out);

}  // namespace zv
