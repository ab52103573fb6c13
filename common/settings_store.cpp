/*
 * Reads and writes settings as registry values; each call walks from the root through software,
 * vendor and product to the section key and closes what it opened. The class works on one root,
 * while the free functions ask the current user's store first and turn to the local machine's when
 * the sentinel comes back. Reading a setting also creates the section key when it is absent, since
 * readers and writers share one way to open it. Value types are not checked on reading: a reader
 * takes the bytes stored under the name.
 */
#include "common/settings_store.h"

#include <cstring>
#include <vector>

namespace zv {

namespace {

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using ScopedKey = std::unique_ptr<HKEY__, KeyCloser>;

// Read and write, as both instances open their keys.
constexpr REGSAM kStoreAccess = 0x2001F;

HKEY CreateSubKey(HKEY parent, LPCWSTR name, REGSAM access) {
  HKEY key = nullptr;
  return RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key, nullptr) ==
                 ERROR_SUCCESS
             ? key
             : nullptr;
}

// A null default must not reach the string constructor, which needs a real pointer.
std::u16string OrEmpty(LPCWSTR text) { return text ? text : u""; }

}  // namespace

CSettingsStore::CSettingsStore(HKEY root, REGSAM access) : m_root(root), m_access(access) {}

CSettingsStore& CSettingsStore::CurrentUser() {
  static CSettingsStore store(HKEY_CURRENT_USER, kStoreAccess);
  return store;
}

CSettingsStore& CSettingsStore::LocalMachine() {
  static CSettingsStore store(HKEY_LOCAL_MACHINE, kStoreAccess);
  return store;
}

HKEY CSettingsStore::OpenProductKey() const {
  HKEY software = nullptr;
  // The software key is only opened; the levels below it are created when absent.
  if (RegOpenKeyExW(m_root, u"software", 0, m_access, &software) != ERROR_SUCCESS) return nullptr;
  ScopedKey softwareKey(software);
  // The scoped keys close the parents on return; the key handed back stays valid without them.
  ScopedKey vendorKey(CreateSubKey(software, m_vendor, m_access));
  return vendorKey ? CreateSubKey(vendorKey.get(), m_product, m_access) : nullptr;
}

HKEY CSettingsStore::OpenSectionKey(LPCWSTR section) const {
  ScopedKey product(OpenProductKey());
  return product ? CreateSubKey(product.get(), section, m_access) : nullptr;
}

DWORD CSettingsStore::GetDword(LPCWSTR section, LPCWSTR name, DWORD defaultValue) const {
  ScopedKey key(OpenSectionKey(section));
  if (!key) return defaultValue;
  DWORD value = 0;
  DWORD size = sizeof value;
  // A stored value longer than 4 bytes fails here and gives the default; a shorter one fills only
  // the first bytes of the zeroed value.
  return RegQueryValueExW(key.get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) ==
                 ERROR_SUCCESS
             ? value
             : defaultValue;
}

std::u16string CSettingsStore::GetString(LPCWSTR section, LPCWSTR name, LPCWSTR defaultValue) const {
  ScopedKey key(OpenSectionKey(section));
  DWORD size = 0;
  // Without a buffer the query only tells the length in bytes.
  if (!key || RegQueryValueExW(key.get(), name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return OrEmpty(defaultValue);
  }
  // Two zero bytes beyond the value end the text even when it was stored without its NUL.
  std::vector<BYTE> buffer(std::size_t{size} + 2, 0);
  // A value that grew since the first query no longer fits in size bytes and gives the default.
  if (RegQueryValueExW(key.get(), name, nullptr, nullptr, buffer.data(), &size) != ERROR_SUCCESS) {
    return OrEmpty(defaultValue);
  }
  // With 5 stored bytes the buffer has 7 and 3 units are copied; the third holds the fifth byte
  // and a zero byte.
  std::u16string text(buffer.size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), buffer.data(), text.size() * sizeof(char16_t));
  const std::size_t end = text.find(u'\0');  // none only after a value of odd size
  if (end != std::u16string::npos) text.resize(end);
  return text;
}

bool CSettingsStore::GetBinary(LPCWSTR section, LPCWSTR name, std::unique_ptr<BYTE[]>& data, UINT& size) const {
  // Cleared first, so each failing return below leaves null and 0.
  data.reset();
  size = 0;
  ScopedKey key(OpenSectionKey(section));
  DWORD length = 0;
  if (!key || RegQueryValueExW(key.get(), name, nullptr, nullptr, nullptr, &length) != ERROR_SUCCESS) return false;
  auto buffer = std::make_unique<BYTE[]>(length);
  if (RegQueryValueExW(key.get(), name, nullptr, nullptr, buffer.get(), &length) != ERROR_SUCCESS) return false;
  data = std::move(buffer);
  size = length;
  return true;
}

bool CSettingsStore::SetDword(LPCWSTR section, LPCWSTR name, DWORD value) const {
  ScopedKey key(OpenSectionKey(section));
  return key && RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                               sizeof value) == ERROR_SUCCESS;
}

bool CSettingsStore::SetString(LPCWSTR section, LPCWSTR name, LPCWSTR text) const {
  if (!name) {
    ScopedKey product(OpenProductKey());
    // A key is deleted by name from its parent, so the product key is opened here and not the
    // section.
    return product && RegDeleteKeyW(product.get(), section) == ERROR_SUCCESS;
  }
  ScopedKey key(OpenSectionKey(section));
  if (!key) return false;
  if (!text) return RegDeleteValueW(key.get(), name) == ERROR_SUCCESS;
  // The NUL is stored too: "abc" takes (3 + 1) * 2 = 8 bytes.
  const DWORD bytes = static_cast<DWORD>((std::char_traits<char16_t>::length(text) + 1) * sizeof(char16_t));
  return RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes) == ERROR_SUCCESS;
}

bool CSettingsStore::SetBinary(LPCWSTR section, LPCWSTR name, const BYTE* data, UINT size) const {
  ScopedKey key(OpenSectionKey(section));
  return key && RegSetValueExW(key.get(), name, 0, REG_BINARY, data, size) == ERROR_SUCCESS;
}

std::u16string GetSettingString(LPCWSTR section, LPCWSTR name, LPCWSTR defaultValue) {
  // Passing the sentinel as the default tells an absent value from a stored one that happens to
  // equal defaultValue.
  if (CSettingsStore::CurrentUser().GetString(section, name, kSettingStringSentinel) == kSettingStringSentinel) {
    return CSettingsStore::LocalMachine().GetString(section, name, defaultValue);
  }
  // This is a second read; if the value vanished in between, defaultValue comes back without
  // asking the local machine.
  return CSettingsStore::CurrentUser().GetString(section, name, defaultValue);
}

DWORD GetSettingDword(LPCWSTR section, LPCWSTR name, DWORD defaultValue) {
  // As a DWORD the sentinel is 4294967261, so that one number cannot be kept as a current user's
  // setting.
  if (CSettingsStore::CurrentUser().GetDword(section, name, kSettingDwordSentinel) == kSettingDwordSentinel) {
    return CSettingsStore::LocalMachine().GetDword(section, name, defaultValue);
  }
  return CSettingsStore::CurrentUser().GetDword(section, name, defaultValue);
}

}  // namespace zv
