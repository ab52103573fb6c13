/*
 * Finds the running program's path and cuts it down to its folder.
 */
#include "common/program_folder.h"

#include "platform/win32/module_api.h"

namespace zv {

std::optional<std::u16string> ProgramPath() {
  constexpr DWORD kPathChars = 520;
  WCHAR path[kPathChars];
  const DWORD length = GetModuleFileNameW(nullptr, path, kPathChars);
  // A cut path reports the whole buffer size, so the longest path taken has 519 units.
  if (length == 0 || length >= kPathChars) return std::nullopt;
  return std::u16string(path, length);
}

std::optional<std::u16string> ProgramFolder() {
  auto path = ProgramPath();
  if (!path) return std::nullopt;
  const size_t separator = path->find_last_of(u"\\/");
  if (separator == std::u16string::npos) return std::nullopt;
  path->resize(separator + 1);
  return path;
}

}  // namespace zv
