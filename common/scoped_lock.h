// Holds an owner's lock for a scope: the owner's Lock on construction, its Unlock on destruction.
#pragma once

namespace zv {

template <class Owner>
class ScopedLock {
 public:
  explicit ScopedLock(Owner* owner) : m_owner(owner) { m_owner->Lock(); }
  ~ScopedLock() { m_owner->Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  Owner* m_owner;
};

}  // namespace zv
