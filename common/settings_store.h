// The programs' own settings in the registry, under software\zenvaro\zenvaro with one sub-key per section,
// once for the current user and once for the local machine. The instances hold no open keys: every call
// opens and closes its own, so any thread may use them.
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/registry_api.h"

#include <memory>
#include <string>

namespace zv {

class CSettingsStore {
 public:
  CSettingsStore(HKEY root, REGSAM access);

  static CSettingsStore& CurrentUser();
  static CSettingsStore& LocalMachine();

  // software\<vendor>\<product> and a section below it, made when missing; null when they cannot be had.
  // The caller closes the key.
  HKEY OpenProductKey() const;
  HKEY OpenSectionKey(LPCWSTR section) const;

  // Readers give the default when the key cannot be opened or the value cannot be read.
  DWORD GetDword(LPCWSTR section, LPCWSTR name, DWORD defaultValue) const;
  std::u16string GetString(LPCWSTR section, LPCWSTR name, LPCWSTR defaultValue) const;
  // On failure data is null and false is returned.
  bool GetBinary(LPCWSTR section, LPCWSTR name, std::unique_ptr<BYTE[]>& data, UINT& size) const;

  bool SetDword(LPCWSTR section, LPCWSTR name, DWORD value) const;
  // A null text deletes the value; a null name deletes the whole section, which fails while it has sub-keys.
  bool SetString(LPCWSTR section, LPCWSTR name, LPCWSTR text) const;
  bool SetBinary(LPCWSTR section, LPCWSTR name, const BYTE* data, UINT size) const;

 private:
  LPCWSTR m_vendor = u"zenvaro";
  LPCWSTR m_product = u"zenvaro";
  HKEY m_root;
  REGSAM m_access;
};

// Sent back by the current user's store when it has no value, so the reader asks the local machine. A
// stored value equal to the sentinel counts as absent.
inline constexpr const char16_t* kSettingStringSentinel = u"@@dummy string@@impossible";
constexpr DWORD kSettingDwordSentinel = static_cast<DWORD>(-35);

// The current user's value when there is one, else the local machine's, else the default.
std::u16string GetSettingString(LPCWSTR section, LPCWSTR name, LPCWSTR defaultValue);
DWORD GetSettingDword(LPCWSTR section, LPCWSTR name, DWORD defaultValue);

}  // namespace zv
