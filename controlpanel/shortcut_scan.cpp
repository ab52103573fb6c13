/*
 * Lists the application folders from the environment and walks a folder tree through the Win32
 * find calls. ScanFolder calls itself for subfolders with the same two callbacks, and a false from
 * beforeEach travels back up through the levels, each closing its own find handle on the way.
 */
#include "controlpanel/shortcut_scan.h"

#include "controlpanel/environment_folders.h"
#include "platform/base/file_attribute_flags.h"
#include "platform/win32/find_file_api.h"

namespace zv {

namespace {

std::u16string Joined(std::u16string folder, std::u16string_view name) {
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  return folder + std::u16string(name);
}

}  // namespace

std::vector<std::u16string> ApplicationFolders() {
  std::vector<std::u16string> folders;
  std::vector<std::u16string> system = EnvironmentFolders(u"XDG_DATA_DIRS");
  if (system.empty()) system = {u"/usr/local/share", u"/usr/share"};
  for (const auto& folder : system) folders.push_back(Joined(folder, u"applications"));
  std::u16string user = EnvironmentText(u"XDG_DATA_HOME");
  // With neither XDG_DATA_HOME nor HOME set, no user folder is listed.
  if (user.empty()) {
    const std::u16string home = EnvironmentText(u"HOME");
    if (!home.empty()) user = Joined(home, u".local/share");
  }
  if (!user.empty()) folders.push_back(Joined(user, u"applications"));
  return folders;
}

bool ScanFolder(const std::u16string& folder, const std::function<bool()>& beforeEach,
                const std::function<void(const std::u16string& path)>& onFile) {
  std::u16string prefix = folder;
  if (!prefix.empty() && prefix.back() != u'/' && prefix.back() != u'\\') prefix += u'/';
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW((prefix + u"*.*").c_str(), &data);
  // Reported as true so that a folder that cannot be opened does not end the walk of its siblings.
  if (find == INVALID_HANDLE_VALUE) return true;
  bool going = true;
  do {
    if (!beforeEach()) {
      going = false;
      break;
    }
    const std::u16string name = data.cFileName;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      // In a do-while, continue still evaluates the FindNextFileW condition, so skipping moves on
      // to the next entry.
      if (name == u"." || name == u"..") continue;
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
      if (!ScanFolder(prefix + name, beforeEach, onFile)) {
        going = false;
        break;
      }
    } else {
      onFile(prefix + name);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return going;
}

}  // namespace zv
