// Where a named kernel object lives. "Global\" names are machine-wide; other names (bare or "Local\") belong
// to the caller's login session: its audit session id where the system keeps one, else its real uid. Each
// object is a file in /dev/shm whose name carries a hash of ZENVARO_ROOT, so that processes with different
// roots (tests, the demo) never meet each other's objects.
#pragma once

#include "platform/base/win_types.h"

#include <optional>
#include <string>
#include <string_view>

namespace zv::win32 {

struct ObjectName {
  std::u16string base;  // the name without its "Global\" or "Local\" prefix
  bool global = false;
  std::string file;     // the file name under /dev/shm
};

// nullopt with the Win32 error in *error for a name that no object can have.
std::optional<ObjectName> ParseObjectName(std::u16string_view name, DWORD* error);

}  // namespace zv::win32
