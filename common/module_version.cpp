/*
 * Reads the fixed version block of the program's own file and prints its two halves as four
 * numbers.
 */
#include "common/module_version.h"

#include "common/program_folder.h"
#include "platform/win32/version_api.h"

#include <vector>

namespace zv {

bool GetModuleVersion(DWORD& ms, DWORD& ls) {
  const auto program = ProgramPath();
  if (!program) return false;
  const LPCWSTR path = program->c_str();
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(path, handle, size, block.data())) return false;
  LPVOID value = nullptr;
  UINT valueLength = 0;
  // The single backslash asks for the root block, the fixed file information. value then points
  // into block, so it must be read while block lives.
  if (!VerQueryValueW(block.data(), u"\\", &value, &valueLength) || valueLength < sizeof(VS_FIXEDFILEINFO))
    return false;
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
  ms = fixed->dwFileVersionMS;
  ls = fixed->dwFileVersionLS;
  return true;
}

std::string FileVersionText(DWORD ms, DWORD ls) {
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

}  // namespace zv
