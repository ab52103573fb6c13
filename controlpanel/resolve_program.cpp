/*
 * Turns a path into a target, a display name and an icon. ResolveProgram first tries the path as a
 * shortcut; failing that it must be a program file, whose name is looked up among the shortcuts of
 * the entry folders. Targets are compared and returned by drive path where one exists.
 */
#include "controlpanel/resolve_program.h"

#include "controlpanel/shortcut_scan.h"
#include "platform/base/ascii_case.h"
#include "platform/base/utf.h"
#include "platform/win32/path_resolve.h"
#include "platform/win32/program_file.h"

#include <sys/stat.h>

namespace zv {

namespace {

constexpr char16_t kProgramIcon[] = u"application-x-executable";

// The file name without folder and extension.
std::u16string BareName(std::u16string_view path) {
  // Both kinds of slash count. "/opt/app.tar.gz" gives "app.tar", while ".profile" stays whole
  // because its only dot comes first.
  const size_t slash = path.find_last_of(u"/\\");
  std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  return std::u16string(dot == std::u16string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

// A program on a volume of the driver by its drive path, the name the service gives the programs that read.
std::u16string AsTheServiceNamesIt(std::u16string_view path) {
  if (auto drivePath = win32::DrivePathOf(Utf16ToUtf8(path))) return std::move(*drivePath);
  return std::u16string(path);
}

}  // namespace

// Any existing regular file gets the same generic icon name. An empty result thus also means that
// the file was not found, which ResolveProgram relies on.
std::u16string GetShellIcon(std::u16string_view path) {
  DWORD error = 0;
  const auto posix = win32::ResolvePath(path, &error);
  struct stat st {};
  if (!posix || ::stat(posix->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  return kProgramIcon;
}

bool GetFileDescription(std::u16string_view file, const ProgramResolveContext& context,
                        std::u16string* description) {
  if (!context.badShortcuts) return false;
  bool found = false;
  // The folders are searched in order and the first match wins.
  for (const auto& folder : context.entryFolders) {
    ScanFolder(
        folder, [&] { return !found; },
        [&](const std::u16string& path) {
          // Compares the last 8 characters, the length of ".desktop". The minimum keeps the
          // subtraction from wrapping around on shorter paths.
          if (!EqualNoCase(path.substr(path.size() - std::min<size_t>(path.size(), 8)), u".desktop")) return;
          ResolvedShortcut entry;
          if (!ResolveShortcut(path, context.search, *context.badShortcuts, &entry)) return;
          // Both sides are converted, so a POSIX path and a drive path of the same program match.
          if (entry.displayName.empty() || AsTheServiceNamesIt(entry.target) != AsTheServiceNamesIt(file)) return;
          *description = entry.displayName;
          found = true;
        });
    if (found) return true;
  }
  return false;
}

// Writes to out only on success.
bool ResolveProgram(std::u16string_view path, const ProgramResolveContext& context, ResolvedProgram* out) {
  ResolvedProgram result;
  result.displayName = BareName(path);
  ResolvedShortcut shortcut;
  if (context.badShortcuts && ResolveShortcut(path, context.search, *context.badShortcuts, &shortcut)) {
    result.target = std::move(shortcut.target);
    result.hasIconLocation = shortcut.hasIconLocation;
    if (!shortcut.displayName.empty()) result.displayName = std::move(shortcut.displayName);
    result.icon = std::move(shortcut.icon);
    if (result.icon.empty()) result.icon = GetShellIcon(result.target);
    // A program on a drive that is not there may have its twin on drive C.
    if (result.icon.empty() && result.target.size() > 2 && result.target[1] == u':') {
      // Only the icon comes from the twin: for D:\Tools\a.exe the file C:\Tools\a.exe is checked,
      // but the target keeps its D.
      std::u16string onC = result.target;
      onC[0] = u'C';
      result.icon = GetShellIcon(onC);
    }
  } else {
    if (!win32::IsProgramFile(path)) return false;
    result.target = std::u16string(path);
    result.icon = GetShellIcon(path);
    std::u16string description;
    if (GetFileDescription(path, context, &description)) result.displayName = std::move(description);
  }
  // Comes last, so the icon lookups above work on the target as it was given.
  result.target = AsTheServiceNamesIt(result.target);
  *out = std::move(result);
  return true;
}

}  // namespace zv
