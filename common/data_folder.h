// The data folder that the service and the other programs share: $ZENVARO_ROOT/var/lib/zenvaro. It holds
// settings.ini, exclude.ini, application.ini, filestat.dat, badlnk.dat and service.txt.
//
// Access: the folder is owned by root with the admin group (admin_group.h), mode 2775, and its files 0664
// with that group. Root and the admin group write them; everyone reads them. Nobody else may write the
// folder, so nobody else can plant a settings.ini whose StatPath would send the privileged service elsewhere.
// filestat.dat names the files every user read: it is kept to root and the admin group (0660).
#pragma once

#include "platform/base/win_types.h"

#include <limits>
#include <string>
#include <string_view>

namespace zv {

std::string DataFolderPath();
std::string DataFilePath(std::string_view name);

// Creates the folder with its access rules when it is missing; true when it exists afterwards.
bool CreateDataFolder();

// Gives a file or folder of the data folder its access rules; true when they were set, else the Win32 error
// in *error when given. A symbolic link is refused (ERROR_ACCESS_DENIED), never followed.
bool GrantEveryoneAccess(const std::string& path, DWORD* error = nullptr);
// As GrantEveryoneAccess, for root and the admin group alone: files 0660, folders 2770.
bool GrantAdminAccess(const std::string& path, DWORD* error = nullptr);
// Makes an empty file when it is missing, then GrantAdminAccess.
bool CreateAdminFile(const std::string& path, DWORD* error = nullptr);
// GrantEveryoneAccess of the folder (name empty) or of one of its files.
bool GrantDataFolderAccess(std::string_view name, DWORD* error = nullptr);

// Values of settings.ini, section "Zenvaro"; a missing file or key gives the default. So does a value that is
// not a number (ParseSettingNumber) or is below lowest, and the unreadable-setting reporter hears of it.
int GetDataSettingInt(const char* key, int defaultValue, int lowest = std::numeric_limits<int>::min());
// At most 259 bytes of UTF-8.
std::string GetDataSettingText(const char* key);

}  // namespace zv
