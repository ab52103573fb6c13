/*
 * Keeps one group number in an atomic, which holds NO_ADMIN_GROUP until SetDriverAdminGroup stores
 * another.
 */
#include "driver/driver_admin_group.h"

#include <atomic>

#include "driver/cache_file_system.h"

namespace {

std::atomic<ULONG> g_adminGroup{NO_ADMIN_GROUP};

}  // namespace

void SetDriverAdminGroup(ULONG group) { g_adminGroup.store(group); }

ULONG DriverAdminGroup() { return g_adminGroup.load(); }
