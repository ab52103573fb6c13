// One registry hive: a SQLite database of keys and their values, shared by every process that opens the
// same file. Each change is one transaction in a write-ahead journal with full syncs, so readers and
// writers in several processes lose nothing and a process that dies inside a write leaves the old state.
// Names compare upper-cased (platform/base/upcase.h) and keep the case they were created with. A key is
// known by its id, never reused, so a handle to a deleted key stays dead (ERROR_KEY_DELETED).
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/registry_key_path.h"

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace zv::win32 {

using RegistryKeyId = std::int64_t;
constexpr RegistryKeyId kRegistryRootKey = 1;

struct RegistryValue {
  DWORD type = 0;
  std::vector<BYTE> data;
};

class RegistryHive {
 public:
  // Opens an existing database file, read-write or read-only. A writable hive that holds no keys yet is
  // given its root and the listed top-level keys. Null with a Win32 error on failure.
  static std::shared_ptr<RegistryHive> Open(const std::string& path, bool writable,
                                            std::initializer_list<std::u16string_view> topKeys, DWORD* error);
  ~RegistryHive();
  RegistryHive(const RegistryHive&) = delete;
  RegistryHive& operator=(const RegistryHive&) = delete;

  bool Writable() const { return m_writable; }
  // The process that opened the hive; a child made by fork must open its own.
  pid_t OwnerPid() const { return m_pid; }

  DWORD OpenKey(RegistryKeyId base, const RegistryKeyPath& path, RegistryKeyId* key);
  // Creates the missing keys along the path; *created tells whether the last one is new. A read-only
  // hive opens keys that exist and refuses the others with ERROR_ACCESS_DENIED.
  DWORD CreateKey(RegistryKeyId base, const RegistryKeyPath& path, RegistryKeyId* key, bool* created);
  // Deletes a key without sub-keys, with its values; a key that has sub-keys gives ERROR_ACCESS_DENIED.
  DWORD DeleteKey(RegistryKeyId base, const RegistryKeyPath& path);
  // The name of the index-th sub-key in the order of the upper-cased names; ERROR_NO_MORE_ITEMS past the end.
  DWORD EnumKey(RegistryKeyId key, DWORD index, std::u16string* name);

  DWORD QueryValue(RegistryKeyId key, std::u16string_view name, RegistryValue* value);
  DWORD SetValue(RegistryKeyId key, std::u16string_view name, DWORD type, const BYTE* data, std::size_t size);
  DWORD DeleteValue(RegistryKeyId key, std::u16string_view name);

 private:
  RegistryHive(sqlite3* db, bool writable);
  DWORD Initialize(std::initializer_list<std::u16string_view> topKeys);

  sqlite3* m_db;
  bool m_writable;
  pid_t m_pid;
  std::mutex m_mutex;  // one transaction at a time on the connection
};

// Runs inside every write transaction after its changes and before its commit. Tests use it to stop a
// writer there and kill it; null removes the hook.
void SetRegistryCommitHook(void (*hook)());

}  // namespace zv::win32
