#include "common/data_folder.h"

#include "common/setting_number.h"
#include "platform/base/unique_fd.h"
#include "platform/base/utf.h"
#include "platform/base/zenvaro_root.h"
#include "platform/host/admin_group.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/profile_api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iterator>

namespace zv {

namespace {

constexpr mode_t kFolderMode = 02775;  // setgid: new files take the admin group
constexpr mode_t kFileMode = 0664;
constexpr mode_t kAdminFolderMode = 02770;
constexpr mode_t kAdminFileMode = 0660;
constexpr size_t kMaxSettingText = 259;

std::u16string SettingsIniPath() { return Utf8ToUtf16(DataFilePath("settings.ini")); }

// Works on what the path itself names: the admin group may write the data folder, and a link planted there
// would have root change the owner and mode of any file of the machine.
// A file it makes is the owner's alone until its mode is set.
bool SetAccess(const std::string& path, mode_t folderMode, mode_t fileMode, bool create, DWORD* error) {
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0);
  UniqueFd fd(::open(path.c_str(), flags, 0600));
  struct stat st {};
  bool ok = fd.get() >= 0 && ::fstat(fd.get(), &st) == 0;
  if (ok) {
    const auto group = AdminGroupId();
    ok = (!group || st.st_gid == *group || ::fchown(fd.get(), static_cast<uid_t>(-1), *group) == 0) &&
         ::fchmod(fd.get(), S_ISDIR(st.st_mode) ? folderMode : fileMode) == 0;
  }
  if (error) *error = ok ? ERROR_SUCCESS : errno == ELOOP ? ERROR_ACCESS_DENIED : Win32ErrorFromErrno(errno);
  return ok;
}

}  // namespace

std::string DataFolderPath() { return UnderZenvaroRoot("var/lib/zenvaro"); }

std::string DataFilePath(std::string_view name) { return DataFolderPath() + "/" + std::string(name); }

bool CreateDataFolder() {
  const std::string folder = DataFolderPath();
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return true;
  std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), ec);
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
  GrantEveryoneAccess(folder);
  return std::filesystem::is_directory(folder, ec);
}

bool GrantEveryoneAccess(const std::string& path, DWORD* error) {
  return SetAccess(path, kFolderMode, kFileMode, false, error);
}

bool GrantAdminAccess(const std::string& path, DWORD* error) {
  return SetAccess(path, kAdminFolderMode, kAdminFileMode, false, error);
}

bool CreateAdminFile(const std::string& path, DWORD* error) {
  return SetAccess(path, kAdminFolderMode, kAdminFileMode, true, error);
}

bool GrantDataFolderAccess(std::string_view name, DWORD* error) {
  return GrantEveryoneAccess(name.empty() ? DataFolderPath() : DataFilePath(name), error);
}

int GetDataSettingInt(const char* key, int defaultValue, int lowest) {
  char16_t value[kMaxSettingText + 1] = {};
  GetPrivateProfileStringW(u"Zenvaro", Utf8ToUtf16(key).c_str(), u"", value, std::size(value),
                           SettingsIniPath().c_str());
  if (GetLastError() != ERROR_SUCCESS) return defaultValue;  // no file or no such key
  const std::optional<int> number = ParseSettingNumber(value);
  if (number && *number >= lowest) return *number;
  ReportUnreadableSetting(key, value, DataFilePath("settings.ini"), defaultValue);
  return defaultValue;
}

std::string GetDataSettingText(const char* key) {
  char16_t value[4 * kMaxSettingText] = {};  // room to see that a value is too long
  GetPrivateProfileStringW(u"Zenvaro", Utf8ToUtf16(key).c_str(), u"", value, std::size(value),
                           SettingsIniPath().c_str());
  std::string text = Utf16ToUtf8(value);
  if (text.size() > kMaxSettingText) text.clear();  // a cut path would name another folder
  return text;
}

}  // namespace zv
