/*
 * Builds the temporary folder's path from TMPDIR when that is absolute, else from "/tmp", ending
 * it with a slash.
 */
#include "platform/base/utf.h"
#include "platform/win32/file_api.h"

#include <algorithm>
#include <cstdlib>
#include <string>

DWORD GetTempPathW(DWORD bufferLength, LPWSTR buffer) {
  const char* variable = std::getenv("TMPDIR");
  std::string folder = variable != nullptr && variable[0] == '/' ? variable : "/tmp";
  if (folder.back() != '/') folder += '/';
  const std::u16string path = zv::Utf8ToUtf16(folder);
  // The size asked for includes the terminator, the length returned on success does not: 6 against
  // 5 for "/tmp/".
  if (buffer == nullptr || path.size() + 1 > bufferLength) return static_cast<DWORD>(path.size() + 1);
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = u'\0';
  return static_cast<DWORD>(path.size());
}
