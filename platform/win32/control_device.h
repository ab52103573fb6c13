// The "\\.\" namespace of CreateFileW: the driver's control device is its only name.
#pragma once

#include "platform/base/win_types.h"

#include <string_view>

namespace zv::win32 {

bool IsDevicePath(std::u16string_view path);
// Opens "\\.\ZENVAR" by connecting to the control socket; other device names are ERROR_FILE_NOT_FOUND,
// as is a control socket nobody listens on.
HANDLE OpenDevice(std::u16string_view path, DWORD creationDisposition);

}  // namespace zv::win32
