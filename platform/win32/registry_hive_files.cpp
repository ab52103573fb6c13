#include "platform/win32/registry_hive_files.h"

#include "platform/base/zenvaro_root.h"
#include "platform/win32/error_codes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>

namespace zv::win32 {

namespace {

std::string RegistryFolder() { return UnderZenvaroRoot("var/lib/zenvaro/registry"); }
std::string UserFolder() { return RegistryFolder() + "/hkcu/" + std::to_string(geteuid()); }

// Makes the folder with exactly this mode when it is missing, whatever the umask.
void MakeFolder(const std::string& path, mode_t mode) {
  if (mkdir(path.c_str(), mode) == 0) chmod(path.c_str(), mode);
}

// Every user reads the local machine's hive, so its folder is open to all.
void MakeRegistryFolder() {
  std::error_code ignored;
  std::filesystem::create_directories(UnderZenvaroRoot("var/lib/zenvaro"), ignored);
  MakeFolder(RegistryFolder(), 0755);
}

// Makes the file with exactly this mode when it is missing; ERROR_FILE_NOT_FOUND when it is missing and
// cannot be made.
DWORD MakeFile(const std::string& path, mode_t mode) {
  const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd >= 0) {
    const bool ok = fchmod(fd, mode) == 0;  // the umask may have taken bits away
    close(fd);
    return ok ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  }
  if (errno == EEXIST) return ERROR_SUCCESS;
  return errno == EACCES || errno == EPERM || errno == ENOENT || errno == EROFS ? ERROR_FILE_NOT_FOUND
                                                                               : Win32ErrorFromErrno(errno);
}

// The folder must be ours alone: a folder, not a link, owned by the effective uid, closed to others.
bool IsPrivateFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

bool IsOwnFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

std::shared_ptr<RegistryHive> OpenLocalMachine(const std::string& path, DWORD* error) {
  MakeRegistryFolder();
  *error = MakeFile(path, 0664);
  if (*error != ERROR_SUCCESS) return nullptr;
  const bool writable = faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
  return RegistryHive::Open(path, writable, {u"SOFTWARE", u"SYSTEM"}, error);
}

std::shared_ptr<RegistryHive> OpenCurrentUser(const std::string& path, DWORD* error) {
  MakeRegistryFolder();
  MakeFolder(RegistryFolder() + "/hkcu", 01777);
  const std::string folder = UserFolder();
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  if (!IsPrivateFolder(folder)) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  *error = MakeFile(path, 0600);
  if (*error != ERROR_SUCCESS) return nullptr;
  if (!IsOwnFile(path)) {
    *error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return RegistryHive::Open(path, true, {u"Software"}, error);
}

}  // namespace

std::string RegistryHivePath(RegistryHiveKind kind) {
  return kind == RegistryHiveKind::LocalMachine ? RegistryFolder() + "/hklm.db" : UserFolder() + "/hkcu.db";
}

std::shared_ptr<RegistryHive> AcquireRegistryHive(RegistryHiveKind kind, DWORD* error) {
  static std::mutex mutex;
  static auto* open = new std::map<std::string, std::weak_ptr<RegistryHive>>;  // outlives static destruction
  const std::string path = RegistryHivePath(kind);
  std::lock_guard lock(mutex);
  std::weak_ptr<RegistryHive>& slot = (*open)[path];
  std::shared_ptr<RegistryHive> hive = slot.lock();
  if (hive && hive->OwnerPid() == getpid()) {
    *error = ERROR_SUCCESS;
    return hive;
  }
  hive = kind == RegistryHiveKind::LocalMachine ? OpenLocalMachine(path, error) : OpenCurrentUser(path, error);
  if (hive) slot = hive;
  return hive;
}

}  // namespace zv::win32
