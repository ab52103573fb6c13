// Making and removing cache files the way the control panel does.
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/handle_table.h"

namespace zv {

// A new, empty cache file that only root and the admin group may reach (the form the driver and the service
// trust); its folder is made when missing. INVALID_HANDLE_VALUE when the file exists or cannot be
// made so.
HANDLE CreateCacheFile(LPCWSTR path);

// Deletes the file, then removes the folder that held it when it is empty; neither result counts.
void DeleteCacheFileAndFolder(LPCWSTR path);

}  // namespace zv
