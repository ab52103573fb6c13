// Where the kernel's registry keys and values live. Key paths are absolute ("\Registry\Machine\..."); keys and
// value names compare without regard to case. A memory store serves tests; a file store (its own header)
// keeps the values across runs.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/nt/kernel_types.h"
#include "platform/base/ntstatus.h"

namespace zvnt {

struct RegistryValue {
  ULONG Type = 0;
  std::vector<UCHAR> Data;
};

class RegistryStore {
 public:
  virtual ~RegistryStore() = default;
  virtual bool KeyExists(const std::u16string& key) = 0;
  // Creates the key; its parent must exist.
  virtual NTSTATUS CreateKey(const std::u16string& key) = 0;
  virtual NTSTATUS QueryValue(const std::u16string& key, const std::u16string& name, RegistryValue* value) = 0;
  virtual NTSTATUS SetValue(const std::u16string& key, const std::u16string& name, const RegistryValue& value) = 0;
};

// Creates the key and every missing key above it (set-up by the host and by tests).
NTSTATUS CreateRegistryKeyPath(RegistryStore& store, const std::u16string& key);

class MemoryRegistryStore : public RegistryStore {
 public:
  bool KeyExists(const std::u16string& key) override;
  NTSTATUS CreateKey(const std::u16string& key) override;
  NTSTATUS QueryValue(const std::u16string& key, const std::u16string& name, RegistryValue* value) override;
  NTSTATUS SetValue(const std::u16string& key, const std::u16string& name, const RegistryValue& value) override;

 protected:
  struct Key {
    std::u16string path;                                                 // as first written
    std::map<std::u16string, std::pair<std::u16string, RegistryValue>>  // upper-case name -> (name, value)
        values;
  };
  std::mutex m_lock;
  std::map<std::u16string, Key> m_keys;  // upper-case path -> key
  // Called with the lock held after every change.
  virtual NTSTATUS Changed() { return STATUS_SUCCESS; }
};

RegistryStore& CurrentRegistryStore();

// Installs a store for its lifetime; the default store is an empty memory store.
class ScopedRegistryStore {
 public:
  explicit ScopedRegistryStore(RegistryStore& store);
  ~ScopedRegistryStore();
  ScopedRegistryStore(const ScopedRegistryStore&) = delete;
  ScopedRegistryStore& operator=(const ScopedRegistryStore&) = delete;

 private:
  RegistryStore* m_previous;
};

}  // namespace zvnt
