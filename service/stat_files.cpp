#include "service/stat_files.h"

#include "platform/base/utf.h"
#include "platform/win32/path_resolve.h"

#include <filesystem>
#include <system_error>

namespace zv {

std::string HostPath(const std::string& path) {
  DWORD error = 0;
  auto resolved = win32::ResolvePath(Utf8ToUtf16(path), &error);
  return resolved ? *resolved : path;
}

bool CreateFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directories(HostPath(path), ec);
  return std::filesystem::is_directory(HostPath(path), ec);
}

void DeleteDatabaseFile(const std::string& path) {
  std::error_code ec;
  const std::string host = HostPath(path);
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) std::filesystem::remove(host + suffix, ec);
}

void DeleteTempLeftovers(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(HostPath(folder), ec)) {
    if (entry.path().filename().string().rfind("etilqs", 0) != 0) continue;
    std::error_code removeError;
    if (entry.is_regular_file(removeError)) std::filesystem::remove(entry.path(), removeError);
  }
}

}  // namespace zv
