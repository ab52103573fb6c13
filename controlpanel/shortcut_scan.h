// Walking the Start menu folders for shortcuts: the XDG application folders of the system and of the user.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zv {

// The folders the shortcut scan walks, in order: every folder of $XDG_DATA_DIRS (default /usr/local/share and
// /usr/share) + "/applications" (the common Start menu), then $XDG_DATA_HOME (default ~/.local/share) +
// "/applications" (the user's).
std::vector<std::u16string> ApplicationFolders();

// Calls onFile with the path of every file under the folder, depth first. beforeEach runs before each entry
// and ends the walk when it returns false; the walk then returns false. Links are never descended into, so a
// link loop ends; a folder that cannot be listed is skipped.
bool ScanFolder(const std::u16string& folder, const std::function<bool()>& beforeEach,
                const std::function<void(const std::u16string& path)>& onFile);

}  // namespace zv
