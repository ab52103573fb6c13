// Opening documents and web addresses in the user's applications: xdg-open with an argument vector, never a
// shell string. The environment variable ZV_OPEN_COMMAND names another opener program (the demo and
// end-to-end tests use a recorder); unit tests replace the launcher itself.
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/error_codes.h"

#include <functional>
#include <string>
#include <vector>

constexpr INT SW_SHOWNORMAL = 1;

// ShellExecuteW results: above 32 is success.
constexpr INT SE_ERR_FNF = 2;
constexpr INT SE_ERR_ACCESSDENIED = 5;
constexpr INT SE_ERR_OOM = 8;
constexpr INT SE_ERR_NOASSOC = 31;

// Opens a URL ("scheme:...", the scheme at least two characters) as it is, or an existing file or folder
// by its absolute path. Only the "open" verb (or none) and no parameters: programs are never started here.
HINSTANCE ShellExecuteW(HWND window, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                        INT showCommand);

// Creates a folder and the folders missing on its way, each writable by its creator alone (0755); ERROR_SUCCESS,
// ERROR_ALREADY_EXISTS when the folder was there, or the error of the step that failed. Links on the way are
// followed only where they already were; the owner window is not used.
int SHCreateDirectoryExW(HWND window, LPCWSTR path, const void* security);

namespace zv::win32 {

// Starts argv[0] with the arguments, detached; false when it could not be started.
using Launcher = std::function<bool(const std::vector<std::string>& argv)>;
// Installs a launcher in place of the real one (tests record what would open); an empty one restores the
// real launcher. Returns the previous one.
Launcher SetLauncher(Launcher launcher);

// Hands one URL or absolute path to the opener program; the ShellExecuteW code of the result.
INT OpenWithOpener(const std::string& target);

// Starts a program (argv[0], a path) with its arguments as words, never through a shell, with the launcher
// above; false when it could not be started.
bool StartProgram(const std::vector<std::string>& argv);

}  // namespace zv::win32
