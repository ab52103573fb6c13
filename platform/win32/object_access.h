// Who may open a named object, decided by the platform from the object's name and the security descriptor
// of its creator:
// - A NULL DACL on one of the objects that the programs of every user must write (the build record
//   "Global\ZenvaroCacheBuilderStat" and its mutex, "Global\ZenvaroNonIdleEvent",
//   "Global\ZenvaroCacheNowEvent"): open to all local users, mode 0666.
// - A NULL DACL on any other object: its owner and the admin group (mode 0660, group = admin group); the
//   owner alone (0600) when the creator cannot hand the file to that group.
// - Default security: the owner alone (0600).
// An existing object is taken over only in a form its own name allows: the objects open to all with mode 0666;
// any object owned by the caller or by root that grants nothing to others and group access to the admin group
// only. Anything else was made or altered by another user and is refused with ERROR_ACCESS_DENIED.
// "Global\ZenvaroCacheNowEvent" is open to all but made by the service alone: one that another user made is a
// squatter's, refused while anybody holds it and never rebuilt in place (a stale one is replaced as usual).
#pragma once

#include "platform/win32/object_name.h"
#include "platform/win32/security_api.h"

#include <sys/types.h>

#include <optional>

namespace zv::win32 {

bool IsOpenToAllUsers(const ObjectName& name);

struct ObjectAccess {
  mode_t mode = 0600;
  std::optional<gid_t> group;  // hand the file to this group
};
ObjectAccess AccessForNewObject(const ObjectName& name, const SECURITY_ATTRIBUTES* security,
                                std::optional<gid_t> adminGroup);

struct ObjectOwnership {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;  // permission bits
};
bool MayAdopt(const ObjectName& name, const ObjectOwnership& existing, uid_t caller, std::optional<gid_t> adminGroup);
bool IsSquatted(const ObjectName& name, const ObjectOwnership& existing, uid_t caller);

}  // namespace zv::win32
