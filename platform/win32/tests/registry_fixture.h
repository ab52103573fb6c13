// A private root for registry tests and short forms of the calls they repeat.
#pragma once

#include "platform/win32/registry_api.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zvtest {

// Opens the key when it exists already and creates it otherwise. A failure is recorded without
// ending the test, and the caller has to close the returned key itself.
inline HKEY CreateKey(HKEY parent, const char16_t* path, REGSAM access = KEY_ALL_ACCESS) {
  HKEY key = nullptr;
  const LSTATUS rc = RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key,
                                     nullptr);
  EXPECT_EQ(rc, ERROR_SUCCESS);
  return key;
}

inline LSTATUS SetDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

inline LSTATUS SetText(HKEY key, const char16_t* name, const std::u16string& text) {
  // The size counts the terminating null: u"old" is stored as (3 + 1) * 2 = 8 bytes.
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

// The value's type and bytes; the error when it cannot be read.
struct ReadBack {
  LSTATUS rc = ERROR_SUCCESS;
  DWORD type = 0;
  std::vector<BYTE> data;
};

inline ReadBack ReadValue(HKEY key, const char16_t* name) {
  ReadBack r;
  DWORD size = 0;
  // Without a buffer the call yields only type and size, which sizes the buffer for the second
  // call.
  r.rc = RegQueryValueExW(key, name, nullptr, &r.type, nullptr, &size);
  if (r.rc != ERROR_SUCCESS) return r;
  r.data.resize(size);
  r.rc = RegQueryValueExW(key, name, nullptr, &r.type, r.data.data(), &size);
  r.data.resize(size);
  return r;
}

inline std::u16string TextOf(const ReadBack& r) {
  // Halving the size drops an odd last byte: 7 bytes give 3 characters.
  std::u16string text(r.data.size() / 2, u'\0');
  std::copy(r.data.begin(), r.data.begin() + static_cast<std::ptrdiff_t>(text.size() * 2),
            reinterpret_cast<BYTE*>(text.data()));
  // Without a null in the data find returns npos, and substr keeps the whole text.
  return text.substr(0, text.find(u'\0'));
}

class RegistryTest : public ::testing::Test {
 protected:
  PrivateRoot m_root;
};

}  // namespace zvtest
