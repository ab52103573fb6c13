/*
 * Turns a name, a security descriptor and file ownership into access decisions, without touching
 * any file. AccessForNewObject chooses the mode and group for creation, and MayAdopt judges a file
 * that is already there. IsSquatted covers the one name for which MayAdopt's answer is not enough.
 * The results depend on the arguments alone.
 */
#include "platform/win32/object_access.h"

#include <array>
#include <string_view>

namespace zv::win32 {

namespace {

constexpr mode_t kOpenToAll = 0666;
constexpr mode_t kOwnerAndGroup = 0660;
constexpr mode_t kOwnerOnly = 0600;

bool HasNullDacl(const SECURITY_ATTRIBUTES* security) {
  if (!security || !security->lpSecurityDescriptor) return false;
  const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(security->lpSecurityDescriptor);
  // A NULL DACL means the present flag with a null pointer; without the flag the descriptor asks
  // for default security.
  return (descriptor->Control & SE_DACL_PRESENT) && !descriptor->Dacl;
}

bool IsMadeByTheServiceAlone(const ObjectName& name) { return name.global && name.base == u"ZenvaroCacheNowEvent"; }

}  // namespace

bool IsOpenToAllUsers(const ObjectName& name) {
  static constexpr std::array<std::u16string_view, 4> kNames = {
      u"ZenvaroCacheBuilderStat", u"ZenvaroCacheBuilderStatMutex", u"ZenvaroNonIdleEvent",
      u"ZenvaroCacheNowEvent"};
  if (!name.global) return false;
  for (auto n : kNames) {
    if (name.base == n) return true;
  }
  return false;
}

ObjectAccess AccessForNewObject(const ObjectName& name, const SECURITY_ATTRIBUTES* security,
                                std::optional<gid_t> adminGroup) {
  // Tested first, so even a name on the open list gets 0600 unless its creator passed a NULL DACL.
  if (!HasNullDacl(security)) return {kOwnerOnly, std::nullopt};
  if (IsOpenToAllUsers(name)) return {kOpenToAll, std::nullopt};
  if (!adminGroup) return {kOwnerOnly, std::nullopt};
  return {kOwnerAndGroup, adminGroup};
}

bool MayAdopt(const ObjectName& name, const ObjectOwnership& existing, uid_t caller,
              std::optional<gid_t> adminGroup) {
  // Only permission bits are compared. For a caller's own file, 0600 passes, 0644 fails on the
  // bits for others, and 0660 passes only with the admin group's gid.
  const mode_t mode = existing.mode & 0777;
  if (mode == kOpenToAll && IsOpenToAllUsers(name)) return true;
  if (existing.uid != caller && existing.uid != 0) return false;
  if (mode & 0007) return false;
  return (mode & 0070) == 0 || (adminGroup && existing.gid == *adminGroup);
}

bool IsSquatted(const ObjectName& name, const ObjectOwnership& existing, uid_t caller) {
  // MayAdopt accepts this name at mode 0666 whoever owns it, so the owner needs this separate
  // test.
  return IsMadeByTheServiceAlone(name) && existing.uid != caller && existing.uid != 0;
}

}  // namespace zv::win32
