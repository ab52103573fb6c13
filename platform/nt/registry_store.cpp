/*
 * Keeps keys in a flat map from upper-case path to key, so the tree exists only in the path text
 * and a parent is found by cutting the path. Changes are made in memory first, then offered to the
 * Changed hook, and undone if it fails, all under one lock. The registry calls reach a store
 * through a process-wide pointer that a scope object can redirect.
 */
#include "platform/nt/registry_store.h"

#include <atomic>

#include "platform/nt/unicode_string.h"

namespace zvnt {
namespace {

// "\A\B" gives "\A". A top-level "\A" gives an empty string, which callers take to mean that no
// parent is needed.
std::u16string ParentOf(const std::u16string& key) {
  size_t slash = key.find_last_of(u'\\');
  return slash == std::u16string::npos || slash == 0 ? std::u16string() : key.substr(0, slash);
}

MemoryRegistryStore g_defaultStore;
std::atomic<RegistryStore*> g_store{&g_defaultStore};

}  // namespace

// Recurses upwards until it meets an existing key or the empty path, then creates downwards, so
// each CreateKey finds its parent in place.
NTSTATUS CreateRegistryKeyPath(RegistryStore& store, const std::u16string& key) {
  if (key.empty() || store.KeyExists(key)) return STATUS_SUCCESS;
  NTSTATUS status = CreateRegistryKeyPath(store, ParentOf(key));
  return NT_SUCCESS(status) ? store.CreateKey(key) : status;
}

bool MemoryRegistryStore::KeyExists(const std::u16string& key) {
  std::lock_guard<std::mutex> g(m_lock);
  return m_keys.count(Upcase(key)) != 0;
}

NTSTATUS MemoryRegistryStore::CreateKey(const std::u16string& key) {
  std::lock_guard<std::mutex> g(m_lock);
  std::u16string upper = Upcase(key);
  // Creating an existing key succeeds and keeps its first spelling and its values, without calling
  // Changed.
  if (m_keys.count(upper) != 0) return STATUS_SUCCESS;
  std::u16string parent = ParentOf(upper);
  if (!parent.empty() && m_keys.count(parent) == 0) return STATUS_OBJECT_NAME_NOT_FOUND;
  m_keys[upper].path = key;
  NTSTATUS status = Changed();
  // Keeps the map in step with what the hook managed to save.
  if (!NT_SUCCESS(status)) m_keys.erase(upper);
  return status;
}

NTSTATUS MemoryRegistryStore::QueryValue(const std::u16string& key, const std::u16string& name, RegistryValue* value) {
  std::lock_guard<std::mutex> g(m_lock);
  auto k = m_keys.find(Upcase(key));
  if (k == m_keys.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  auto v = k->second.values.find(Upcase(name));
  if (v == k->second.values.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  *value = v->second.second;
  return STATUS_SUCCESS;
}

NTSTATUS MemoryRegistryStore::SetValue(const std::u16string& key, const std::u16string& name,
                                       const RegistryValue& value) {
  std::lock_guard<std::mutex> g(m_lock);
  auto k = m_keys.find(Upcase(key));
  if (k == m_keys.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  auto& values = k->second.values;
  std::u16string upper = Upcase(name);
  auto old = values.find(upper);
  bool existed = old != values.end();
  // Copied before the overwrite, so that a failed save can restore the old spelling and data
  // together.
  auto previous = existed ? old->second : std::pair<std::u16string, RegistryValue>();
  values[upper] = {name, value};
  NTSTATUS status = Changed();
  if (!NT_SUCCESS(status)) {
    if (existed) values[upper] = previous;
    else values.erase(upper);
  }
  return status;
}

RegistryStore& CurrentRegistryStore() { return *g_store.load(); }

// The store is borrowed and must outlive the scope. Nested scopes must end in reverse order, or an
// older pointer would be put back.
ScopedRegistryStore::ScopedRegistryStore(RegistryStore& store) : m_previous(g_store.exchange(&store)) {}
ScopedRegistryStore::~ScopedRegistryStore() { g_store.store(m_previous); }

}  // namespace zvnt
