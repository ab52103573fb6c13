/*
 * Serves the kernel model's registry from the shared machine hive. A full key name is first
 * reduced to a path below the hive's root, that path is opened or created from the root, and hive
 * errors become NTSTATUS codes. No key id outlives the call that opened it, so the object holds no
 * state but its share of the hive.
 */
#include "platform/host/hive_registry_store.h"

#include <optional>

#include "platform/base/upcase.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/registry_hive.h"

namespace zv {
namespace {

// Kept in upper case because only the key's side is upcased before the comparison.
constexpr std::u16string_view kMachine = u"\\REGISTRY\\MACHINE";

// The key's path within the machine hive ("" for its root); nullopt for a key elsewhere.
std::optional<win32::RegistryKeyPath> MachinePath(const std::u16string& key) {
  // The size test comes first, so a short key fails without a comparison.
  if (key.size() < kMachine.size() || Upcase(std::u16string_view(key).substr(0, kMachine.size())) != kMachine)
    return std::nullopt;
  std::u16string_view rest = std::u16string_view(key).substr(kMachine.size());
  // Rejects a mere prefix match: "\Registry\MachineX" leaves "X", which starts no new component.
  // "\Registry\Machine\Software" leaves "\Software", and the separator is dropped below.
  if (!rest.empty() && rest.front() != u'\\') return std::nullopt;
  if (!rest.empty()) rest.remove_prefix(1);
  win32::RegistryKeyPath path;
  // A path that cannot be split counts as a key elsewhere, so callers report it as not found
  // rather than invalid.
  if (win32::SplitKeyPath(rest, &path) != ERROR_SUCCESS) return std::nullopt;
  return path;
}

// Errors without a case of their own all become STATUS_UNSUCCESSFUL, so callers cannot tell them
// apart.
NTSTATUS StatusOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_ACCESS_DENIED: return STATUS_ACCESS_DENIED;
    default: return STATUS_UNSUCCESSFUL;
  }
}

}  // namespace

HiveRegistryStore::HiveRegistryStore(std::shared_ptr<win32::RegistryHive> hive) : m_hive(std::move(hive)) {}

bool HiveRegistryStore::KeyExists(const std::u16string& key) {
  const auto path = MachinePath(key);
  win32::RegistryKeyId id = 0;
  return path && m_hive->OpenKey(win32::kRegistryRootKey, *path, &id) == ERROR_SUCCESS;
}

NTSTATUS HiveRegistryStore::CreateKey(const std::u16string& key) {
  const auto path = MachinePath(key);
  if (!path) return STATUS_OBJECT_NAME_NOT_FOUND;
  // The root needs no creating, and leaving here keeps end() - 1 valid for the parent below.
  if (path->empty()) return STATUS_SUCCESS;
  // Like the model's own store: only the last name may be new.
  win32::RegistryKeyId id = 0;
  // For "Software\A\B" the parent is Software, A and must open; for "Software" it is the empty
  // path, the root itself.
  const win32::RegistryKeyPath parent(path->begin(), path->end() - 1);
  if (m_hive->OpenKey(win32::kRegistryRootKey, parent, &id) != ERROR_SUCCESS) return STATUS_OBJECT_NAME_NOT_FOUND;
  bool created = false;
  // Whether the key is new stays in the local flag; the caller learns only the status.
  return StatusOf(m_hive->CreateKey(win32::kRegistryRootKey, *path, &id, &created));
}

NTSTATUS HiveRegistryStore::QueryValue(const std::u16string& key, const std::u16string& name,
                                       zvnt::RegistryValue* value) {
  const auto path = MachinePath(key);
  win32::RegistryKeyId id = 0;
  if (!path || m_hive->OpenKey(win32::kRegistryRootKey, *path, &id) != ERROR_SUCCESS)
    return STATUS_OBJECT_NAME_NOT_FOUND;
  win32::RegistryValue stored;
  // Reads into a local first, so the caller's value is left as it was on failure.
  const NTSTATUS status = StatusOf(m_hive->QueryValue(id, name, &stored));
  if (!NT_SUCCESS(status)) return status;
  value->Type = stored.type;
  value->Data.assign(stored.data.begin(), stored.data.end());
  return STATUS_SUCCESS;
}

NTSTATUS HiveRegistryStore::SetValue(const std::u16string& key, const std::u16string& name,
                                     const zvnt::RegistryValue& value) {
  const auto path = MachinePath(key);
  win32::RegistryKeyId id = 0;
  // Setting a value does not create its key: the key must open first.
  if (!path || m_hive->OpenKey(win32::kRegistryRootKey, *path, &id) != ERROR_SUCCESS)
    return STATUS_OBJECT_NAME_NOT_FOUND;
  return StatusOf(m_hive->SetValue(id, name, value.Type, value.Data.data(), value.Data.size()));
}

}  // namespace zv
