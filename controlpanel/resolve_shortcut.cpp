/*
 * Turns a shortcut path into the program it starts. The extension picks one of two routes: an
 * application entry is parsed and its Exec program looked up in the search folders, while a .lnk
 * is parsed for a target path whose environment variables are then expanded. Both fill a local
 * result that reaches the caller only on success, and a failure on either route puts the path on
 * the bad list, which is consulted before a file is opened.
 */
#include "controlpanel/resolve_shortcut.h"

#include "controlpanel/desktop_entry.h"
#include "controlpanel/environment_folders.h"
#include "platform/base/ascii_case.h"
#include "platform/base/utf.h"
#include "platform/win32/environment_api.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/path_resolve.h"
#include "platform/win32/program_file.h"
#include "platform/win32/whole_file.h"

#include <sys/stat.h>

#include <optional>

namespace zv {

namespace {

constexpr std::u16string_view kEntryExtension = u".desktop";
constexpr size_t kMaxEntryBytes = 1 << 20;
constexpr size_t kPathChars = 260;

bool EndsWithNoCase(std::u16string_view text, std::u16string_view suffix) {
  return text.size() >= suffix.size() && EqualNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// A name holding a slash is not searched for: it must be absolute and a program file, so
// "/opt/a/run" can match while "bin/run" gives nothing. A bare name takes the first folder that
// holds it, so folder order decides between duplicates.
std::optional<std::u16string> FindProgram(const std::string& program, const ProgramSearchFolders& search) {
  const std::u16string wide = Utf8ToUtf16(program);
  if (program.find('/') != std::string::npos) {
    if (program.front() == '/' && win32::IsProgramFile(wide)) return wide;
    return std::nullopt;
  }
  for (const auto& folder : search.folders) {
    // Skipped because back() below needs at least one character.
    if (folder.empty()) continue;
    std::u16string candidate = folder;
    if (candidate.back() != u'/') candidate += u'/';
    candidate += wide;
    if (win32::IsProgramFile(candidate)) return candidate;
  }
  return std::nullopt;
}

bool ResolveEntry(std::u16string_view path, const ProgramSearchFolders& search, ResolvedShortcut* result) {
  win32::WholeFile file;
  if (win32::ReadWholeFile(path, kMaxEntryBytes, &file) != ERROR_SUCCESS) return false;
  const auto entry = ParseDesktopEntry(file.bytes);
  if (!entry) return false;
  const auto program = ExecProgram(entry->exec);
  if (!program) return false;
  auto target = FindProgram(*program, search);
  if (!target) return false;
  result->target = std::move(*target);
  result->displayName = Utf8ToUtf16(entry->name);
  result->icon = Utf8ToUtf16(entry->icon);
  result->hasIconLocation = !entry->icon.empty();
  return true;
}

std::u16string Expanded(const std::u16string& text) {
  char16_t buffer[kPathChars];
  // The returned count includes the terminating null, so a needed of 260 still fits, with 259
  // characters, and 261 does not.
  const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), buffer, kPathChars);
  // A target cut to fit would name another file: an expansion that does not fit leaves nothing.
  if (needed == 0 || needed > kPathChars) return {};
  return buffer;
}

// The icon location's file, when it is there (through the volume map for a Windows path).
bool IconFileExists(const std::u16string& location) {
  DWORD error = 0;
  const auto posix = win32::ResolvePath(location, &error);
  struct stat st {};
  return posix && ::stat(posix->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool ResolveLink(std::u16string_view path, ResolvedShortcut* result) {
  ShortcutFileFields fields;
  // The second parse runs only when the first has failed; it reads the file again and accepts
  // network targets too.
  if (!ParseShortcutFile(path, &fields) && !ResolveShortcutThroughShell(path, &fields)) return false;
  std::u16string target = Expanded(fields.rawTarget);
  if (target.size() < 4 || !EndsWithNoCase(target, u"exe")) return false;
  result->target = std::move(target);
  result->hasIconLocation = fields.hasIconLocation;
  if (fields.hasIconLocation) {
    const std::u16string location = Expanded(fields.iconLocation);
    // An icon that is missing or too long to expand leaves icon empty while hasIconLocation stays
    // true, and the shortcut still resolves.
    if (!location.empty() && IconFileExists(location)) result->icon = location;
  }
  return true;
}

}  // namespace

ProgramSearchFolders PathSearchFolders() { return {EnvironmentFolders(u"PATH")}; }

bool ResolveShortcutThroughShell(std::u16string_view path, ShortcutFileFields* out) {
  return ParseShortcutFile(path, out, ShortcutTargets::LocalOrNetwork);
}

bool ResolveShortcut(std::u16string_view path, const ProgramSearchFolders& search, BadShortcutList& bad,
                     ResolvedShortcut* out) {
  const bool entry = EndsWithNoCase(path, kEntryExtension);
  if (path.size() < 4 || (!entry && !EndsWithNoCase(path, u"lnk"))) return false;
  if (bad.IsBadShortcut(path)) return false;
  ResolvedShortcut result;
  if (!(entry ? ResolveEntry(path, search, &result) : ResolveLink(path, &result))) {
    bad.AddBadShortcut(path);
    return false;
  }
  *out = std::move(result);
  return true;
}

}  // namespace zv
