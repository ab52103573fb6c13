// Where the two hives live under the Zenvaro root, and the process's open hive of each kind.
//
//   var/lib/zenvaro/registry/hklm.db              HKEY_LOCAL_MACHINE. Mode 0664: its owner and its group
//                                                 write (the installation makes root the owner and the admin
//                                                 group the group), every user reads. A process that may
//                                                 not write the file opens the hive read-only.
//   var/lib/zenvaro/registry/hkcu/                one folder per user; world-writable with the sticky bit,
//                                                 like /tmp, so that each user can make their own.
//   var/lib/zenvaro/registry/hkcu/<uid>/hkcu.db   HKEY_CURRENT_USER of the effective uid. The folder is 0700
//                                                 and must belong to that uid, so no other user can plant,
//                                                 read or change the hive or its journal files.
//
// The journal files (hklm.db-wal, hklm.db-shm, ...) sit beside each database with its mode and owner and
// stay when the last process closes it, so read-only users never have to create them.
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/registry_hive.h"

#include <memory>
#include <string>

namespace zv::win32 {

enum class RegistryHiveKind { LocalMachine, CurrentUser };

std::string RegistryHivePath(RegistryHiveKind kind);

// The hive of that kind, shared by every open key of this process that uses it, opened on first use and
// made when missing (a new hive holds the top-level keys every program expects: SOFTWARE and SYSTEM on
// the local machine, Software for the user). Null with ERROR_FILE_NOT_FOUND when the hive does not exist
// and cannot be made, ERROR_ACCESS_DENIED when its files are not safe to use, or the error of the open.
std::shared_ptr<RegistryHive> AcquireRegistryHive(RegistryHiveKind kind, DWORD* error);

}  // namespace zv::win32
