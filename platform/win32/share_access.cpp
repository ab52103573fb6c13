/*
 * Enforces Windows share modes among the opens of this process. A table under one mutex maps
 * device and inode to the recorded opens, so different paths to one file meet in the same list;
 * Acquire adds an entry if nothing conflicts and Release takes it out.
 */
#include "platform/win32/share_access.h"

#include "platform/win32/file_api.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace zv::win32 {

namespace {

struct Open {
  DWORD access;
  DWORD share;
  const ShareAccess* owner;
};

struct Registry {
  std::mutex mutex;
  std::map<std::pair<dev_t, ino_t>, std::vector<Open>> opens;
};

Registry& TheRegistry() {
  // Never deleted, so ShareAccess objects destroyed during exit still find it.
  static Registry* registry = new Registry;
  return *registry;
}

bool Reads(DWORD access) { return access & GENERIC_READ; }
bool Writes(DWORD access) { return access & GENERIC_WRITE; }

// Tested both ways: a reader that shares only reading blocks a new writer, even one that shares
// everything.
bool Conflicts(const Open& existing, DWORD access, DWORD share) {
  if (Reads(access) && !(existing.share & FILE_SHARE_READ)) return true;
  if (Writes(access) && !(existing.share & FILE_SHARE_WRITE)) return true;
  if (Reads(existing.access) && !(share & FILE_SHARE_READ)) return true;
  if (Writes(existing.access) && !(share & FILE_SHARE_WRITE)) return true;
  return false;
}

}  // namespace

bool ShareAccess::Acquire(dev_t dev, ino_t ino, DWORD access, DWORD share) {
  // Must precede the lock, since Release takes the same mutex. A refused Acquire therefore leaves
  // the object holding nothing.
  Release();
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto& list = r.opens[{dev, ino}];
  for (const auto& open : list)
    if (Conflicts(open, access, share)) return false;
  list.push_back({access, share, this});
  m_held = true;
  m_dev = dev;
  m_ino = ino;
  m_access = access;
  m_share = share;
  return true;
}

void ShareAccess::Release() {
  if (!m_held) return;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.opens.find({m_dev, m_ino});
  if (it != r.opens.end()) {
    auto& list = it->second;
    for (auto o = list.begin(); o != list.end(); ++o) {
      // The address identifies the entry, so a holder must stay where it is until released.
      if (o->owner == this) {
        list.erase(o);
        break;
      }
    }
    if (list.empty()) r.opens.erase(it);
  }
  m_held = false;
}

}  // namespace zv::win32
