#include "controlpanel/resolve_program.h"

#include "controlpanel/desktop_entry.h"
#include "platform/base/ascii_case.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/program_file.h"
#include "platform/win32/whole_file.h"

#include <optional>

namespace zv {

namespace {

constexpr std::u16string_view kEntryExtension = u".desktop";
constexpr size_t kMaxEntryBytes = 1 << 20;

bool EndsWithNoCase(std::u16string_view text, std::u16string_view suffix) {
  return text.size() >= suffix.size() && EqualNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// The file name without folder and extension.
std::u16string BareName(std::u16string_view path) {
  const size_t slash = path.find_last_of(u"/\\");
  std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  return std::u16string(dot == std::u16string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

std::optional<std::u16string> FindProgram(const std::string& program, const ProgramSearchFolders& search) {
  const std::u16string wide = Utf8ToUtf16(program);
  if (program.find('/') != std::string::npos) {
    if (program.front() == '/' && win32::IsProgramFile(wide)) return wide;
    return std::nullopt;
  }
  for (const auto& folder : search.folders) {
    if (folder.empty()) continue;
    std::u16string candidate = folder;
    if (candidate.back() != u'/') candidate += u'/';
    candidate += wide;
    if (win32::IsProgramFile(candidate)) return candidate;
  }
  return std::nullopt;
}

bool ResolveEntry(std::u16string_view path, const ProgramSearchFolders& search, ResolvedProgram* result) {
  win32::WholeFile file;
  if (win32::ReadWholeFile(path, kMaxEntryBytes, &file) != ERROR_SUCCESS) return false;
  const auto entry = ParseDesktopEntry(file.bytes);
  if (!entry) return false;
  const auto program = ExecProgram(entry->exec);
  if (!program) return false;
  auto target = FindProgram(*program, search);
  if (!target) return false;
  result->target = std::move(*target);
  if (!entry->name.empty()) result->displayName = Utf8ToUtf16(entry->name);
  result->icon = Utf8ToUtf16(entry->icon);
  result->hasIconLocation = !entry->icon.empty();
  return true;
}

}  // namespace

bool ResolveProgram(std::u16string_view path, const ProgramSearchFolders& search, ResolvedProgram* out) {
  ResolvedProgram result;
  result.displayName = BareName(path);
  if (EndsWithNoCase(path, kEntryExtension)) {
    if (!ResolveEntry(path, search, &result)) return false;
  } else {
    if (!win32::IsProgramFile(path)) return false;
    result.target = std::u16string(path);
  }
  *out = std::move(result);
  return true;
}

}  // namespace zv
