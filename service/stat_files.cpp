/*
 * Does the disk work for the database: each path goes through HostPath first, and the result is
 * handed to the file system. Deletions drop their error codes; only CreateFolder tells its caller
 * how the work ended.
 */
#include "service/stat_files.h"

#include "common/data_folder.h"
#include "platform/base/utf.h"
#include "platform/win32/path_resolve.h"

#include <filesystem>
#include <system_error>

namespace zv {

namespace {

// The database and what SQLite keeps beside it while it writes.
constexpr const char* kDatabaseFileSuffixes[] = {"", "-journal", "-wal", "-shm"};

}  // namespace

std::string HostPath(const std::string& path) {
  DWORD error = 0;
  auto resolved = win32::ResolvePath(Utf8ToUtf16(path), &error);
  return resolved ? *resolved : path;
}

bool CreateFolder(const std::string& path) {
  std::error_code ec;
  const std::string host = HostPath(path);
  // create_directories returns true only when it made a folder, so one that already existed keeps
  // its access rights.
  if (std::filesystem::create_directories(host, ec)) GrantAdminAccess(host);
  return std::filesystem::is_directory(host, ec);
}

void KeepDatabaseToAdmins(const std::string& path) {
  const std::string host = HostPath(path);
  CreateAdminFile(host);
  // The empty suffix is the database itself, which CreateAdminFile has just dealt with.
  for (const char* suffix : kDatabaseFileSuffixes)
    if (*suffix) GrantAdminAccess(host + suffix);
}

void DeleteDatabaseFile(const std::string& path) {
  std::error_code ec;
  const std::string host = HostPath(path);
  for (const char* suffix : kDatabaseFileSuffixes) std::filesystem::remove(host + suffix, ec);
}

void DeleteTempLeftovers(const std::string& folder) {
  std::error_code ec;
  // A folder that cannot be opened gives an empty iteration, so nothing is deleted.
  for (const auto& entry : std::filesystem::directory_iterator(HostPath(folder), ec)) {
    if (entry.path().filename().string().rfind("etilqs", 0) != 0) continue;
    std::error_code removeError;
    if (entry.is_regular_file(removeError)) std::filesystem::remove(entry.path(), removeError);
  }
}

}  // namespace zv
