/*
 * Implements the registry calls as a thin layer between key handles and hives. Calls that read or
 * change keys turn their HKEY into a hive, a key id and a set of rights through Resolve, then pass
 * the work to the hive, which does the storage and locking. Where a call checks rights, it
 * compares them with those recorded when the handle was opened. Opening or creating a key yields a
 * new handle that keeps its hive alive.
 */
#include "platform/win32/registry_api.h"

#include "platform/win32/handle_table.h"
#include "platform/win32/registry_hive_files.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace zv::win32 {

namespace {

// The object behind an opened key's handle. Its members are const, so threads can read them
// without a lock, and the shared pointer keeps the hive's connection open, since
// AcquireRegistryHive itself holds only a weak one.
class RegistryKey : public KernelObject {
 public:
  RegistryKey(std::shared_ptr<RegistryHive> hive, RegistryKeyId id, REGSAM access)
      : Hive(std::move(hive)), Id(id), Access(access) {}
  const std::shared_ptr<RegistryHive> Hive;
  const RegistryKeyId Id;
  const REGSAM Access;
};

// What Resolve makes of either kind of HKEY. It holds its own reference to the hive, so the hive
// outlives the call even if another thread closes the handle meanwhile.
struct KeyRef {
  std::shared_ptr<RegistryHive> hive;
  RegistryKeyId id = 0;
  REGSAM access = 0;
};

// The rights that change a hive: a hive the process may not write refuses them.
constexpr REGSAM kChangeRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC |
                                 WRITE_OWNER;

// Expands generic rights into registry ones, so that later tests see GENERIC_WRITE as
// KEY_SET_VALUE and the rest of KEY_WRITE. The WOW64 flags are dropped because a hive has a single
// view here: GENERIC_READ | KEY_WOW64_64KEY gives KEY_READ, 0x20019.
REGSAM MapGenericRights(REGSAM desired) {
  REGSAM rights = desired & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL | KEY_WOW64_64KEY |
                              KEY_WOW64_32KEY);
  if (desired & GENERIC_READ) rights |= KEY_READ;
  if (desired & GENERIC_WRITE) rights |= KEY_WRITE;
  if (desired & GENERIC_EXECUTE) rights |= KEY_EXECUTE;
  if (desired & GENERIC_ALL) rights |= KEY_ALL_ACCESS;
  return rights;
}

// ref is usable only after ERROR_SUCCESS. A missing hive surfaces here as the error of
// AcquireRegistryHive, which the open and create calls turn into ERROR_ACCESS_DENIED when a change
// is wanted.
DWORD Resolve(HKEY key, KeyRef* ref) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) {
    DWORD error = ERROR_SUCCESS;
    ref->hive = AcquireRegistryHive(
        key == HKEY_LOCAL_MACHINE ? RegistryHiveKind::LocalMachine : RegistryHiveKind::CurrentUser, &error);
    if (!ref->hive) return error;
    ref->id = kRegistryRootKey;
    // A root has no opening call to state its rights, so they follow from the hive: on a read-only
    // one, RegSetValueExW with a root stops at its own KEY_SET_VALUE test.
    ref->access = ref->hive->Writable() ? KEY_ALL_ACCESS : KEY_READ;
    return ERROR_SUCCESS;
  }
  auto object = LookupHandleAs<RegistryKey>(reinterpret_cast<HANDLE>(key));
  if (!object) return ERROR_INVALID_HANDLE;
  *ref = {object->Hive, object->Id, object->Access};
  return ERROR_SUCCESS;
}

std::u16string_view NameOf(LPCWSTR name) { return name ? std::u16string_view(name) : std::u16string_view(); }

HKEY NewKeyHandle(const KeyRef& parent, RegistryKeyId id, REGSAM access) {
  return reinterpret_cast<HKEY>(InsertHandle(std::make_shared<RegistryKey>(parent.hive, id, access)));
}

bool IsString(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

bool EndsWithNul(const std::vector<BYTE>& data) {
  const size_t n = data.size();
  return n >= 2 && n % 2 == 0 && data[n - 1] == 0 && data[n - 2] == 0;
}

}  // namespace

}  // namespace zv::win32

using namespace zv::win32;

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD /*options*/, REGSAM desired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  const REGSAM access = MapGenericRights(desired);
  RegistryKeyPath path;
  DWORD error = SplitKeyPath(NameOf(subKey), &path);
  KeyRef parent;
  if (error == ERROR_SUCCESS) error = Resolve(key, &parent);
  // Tested before OpenKey runs, so a sub-key that does not exist is not mistaken for a missing
  // hive and keeps its ERROR_FILE_NOT_FOUND.
  if (error == ERROR_FILE_NOT_FOUND && (access & kChangeRights)) return ERROR_ACCESS_DENIED;  // no hive
  RegistryKeyId id = 0;
  if (error == ERROR_SUCCESS) error = parent.hive->OpenKey(parent.id, path, &id);
  // Comes after OpenKey, so asking for KEY_WRITE on a missing key of a read-only hive reports the
  // missing key, not the denied right.
  if (error == ERROR_SUCCESS && (access & kChangeRights) && !parent.hive->Writable()) error = ERROR_ACCESS_DENIED;
  if (error == ERROR_SUCCESS) *result = NewKeyHandle(parent, id, access);
  return static_cast<LSTATUS>(error);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD /*reserved*/, LPWSTR /*keyClass*/, DWORD options,
                        REGSAM desired, const SECURITY_ATTRIBUTES* /*security*/, PHKEY result, DWORD* disposition) {
  if (!result || !subKey || options != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  const REGSAM access = MapGenericRights(desired);
  RegistryKeyPath path;
  DWORD error = SplitKeyPath(subKey, &path);
  KeyRef parent;
  if (error == ERROR_SUCCESS) error = Resolve(key, &parent);
  if (error == ERROR_FILE_NOT_FOUND) return ERROR_ACCESS_DENIED;  // no hive, and none may be made
  if (error == ERROR_SUCCESS && (access & kChangeRights) && !parent.hive->Writable()) error = ERROR_ACCESS_DENIED;
  RegistryKeyId id = 0;
  bool created = false;
  if (error == ERROR_SUCCESS) error = parent.hive->CreateKey(parent.id, path, &id, &created);
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  *result = NewKeyHandle(parent, id, access);
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
  if (key == HKEY_LOCAL_MACHINE || key == HKEY_CURRENT_USER) return ERROR_SUCCESS;
  const HANDLE handle = reinterpret_cast<HANDLE>(key);
  // Makes sure the handle is a registry key, so that this call cannot close a handle of another
  // type.
  if (!LookupHandleAs<RegistryKey>(handle)) return ERROR_INVALID_HANDLE;
  const DWORD lastError = GetLastError();  // CloseHandle may set it; the registry functions never do
  const BOOL closed = CloseHandle(handle);
  SetLastError(lastError);
  return closed ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize) {
  if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  DWORD error = Resolve(key, &ref);
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  if (!(ref.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  RegistryValue value;
  error = ref.hive->QueryValue(ref.id, NameOf(valueName), &value);
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  if (type) *type = value.type;
  if (!dataSize) return ERROR_SUCCESS;
  const DWORD size = static_cast<DWORD>(value.data.size());
  if (data) {
    if (*dataSize < size) {
      *dataSize = size;
      return ERROR_MORE_DATA;
    }
    if (size) std::memcpy(data, value.data.data(), size);
    // *dataSize still holds the buffer's capacity here, which is why it is overwritten only
    // afterwards, and the test above keeps the subtraction from wrapping. For 4 stored bytes
    // without a NUL, a 6-byte buffer leaves 2, so bytes 4 and 5 become zero and the reported size
    // stays 4; a 5-byte buffer gets no NUL.
    if (IsString(value.type) && !EndsWithNul(value.data) && *dataSize - size >= 2) {
      data[size] = 0;
      data[size + 1] = 0;
    }
  }
  *dataSize = size;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                       DWORD dataSize) {
  if (!data && dataSize) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  const DWORD error = Resolve(key, &ref);
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  if (!(ref.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return static_cast<LSTATUS>(ref.hive->SetValue(ref.id, NameOf(valueName), type, data, dataSize));
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName) {
  KeyRef ref;
  const DWORD error = Resolve(key, &ref);
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  if (!(ref.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return static_cast<LSTATUS>(ref.hive->DeleteValue(ref.id, NameOf(valueName)));
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
  if (!subKey || !*subKey) return ERROR_INVALID_PARAMETER;
  RegistryKeyPath path;
  DWORD error = SplitKeyPath(subKey, &path);
  KeyRef parent;
  if (error == ERROR_SUCCESS) error = Resolve(key, &parent);
  if (error == ERROR_SUCCESS) error = parent.hive->DeleteKey(parent.id, path);
  return static_cast<LSTATUS>(error);
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameSize, DWORD* reserved, LPWSTR keyClass,
                      DWORD* classSize, FILETIME* lastWriteTime) {
  if (!name || !nameSize || reserved) return ERROR_INVALID_PARAMETER;
  KeyRef ref;
  DWORD error = Resolve(key, &ref);
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  if (!(ref.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
  std::u16string found;
  error = ref.hive->EnumKey(ref.id, index, &found);
  if (error != ERROR_SUCCESS) return static_cast<LSTATUS>(error);
  // The terminator needs one character: a name of 8 characters needs a nameSize of at least 9. On
  // ERROR_MORE_DATA nameSize keeps the caller's value and name is untouched.
  if (found.size() >= *nameSize) return ERROR_MORE_DATA;
  std::copy(found.begin(), found.end(), name);
  name[found.size()] = u'\0';
  *nameSize = static_cast<DWORD>(found.size());
  if (keyClass && classSize && *classSize > 0) keyClass[0] = u'\0';
  if (classSize) *classSize = 0;
  if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
  return ERROR_SUCCESS;
}

LSTATUS SHGetValueW(HKEY key, LPCWSTR subKey, LPCWSTR value, DWORD* type, void* data, DWORD* dataSize) {
  HKEY opened = nullptr;
  LSTATUS error = RegOpenKeyExW(key, subKey, 0, KEY_QUERY_VALUE, &opened);
  if (error != ERROR_SUCCESS) return error;
  error = RegQueryValueExW(opened, value, nullptr, type, static_cast<BYTE*>(data), dataSize);
  // The value has been copied out by now, and the handle is closed whether or not the query
  // succeeded; the query's error is the one returned.
  RegCloseKey(opened);
  return error;
}
