// The group whose members, besides root, may own and write cache files. The driver's host names it before the
// driver starts; unnamed, only root's cache files load.
#pragma once

#include "platform/nt/kernel_types.h"

// NO_ADMIN_GROUP (driver/cache_file_system.h): none.
void SetDriverAdminGroup(ULONG group);
ULONG DriverAdminGroup();
