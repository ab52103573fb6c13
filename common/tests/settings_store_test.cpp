/*
 * Checks the settings store on a private registry root. CSettingsStore reads and writes one root,
 * either the current user's or the local machine's, while GetSettingString and GetSettingDword
 * look in the user's first, then in the machine's, and then take the default. Values that the
 * store's own setters would not write are put in place through the registry API.
 */
#include "common/settings_store.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using zv::CSettingsStore;

namespace {

class SettingsStore : public ::testing::Test {
 protected:
  // Writes a value straight into a section of the store, as another program or an installation would.
  static void Store(HKEY root, const char16_t* section, const char16_t* name, DWORD type, const void* data,
                    DWORD size) {
    HKEY key = nullptr;
    const std::u16string path = std::u16string(u"Software\\Zenvaro\\Zenvaro\\") + section;
    // Opens the section or creates it if missing. A failed ASSERT leaves only this helper, not the
    // test that called it.
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    RegCloseKey(key);
  }

  // Opens the key without creating it, so that asking does not bring about the section whose
  // absence a test wants to see.
  static bool KeyExists(HKEY root, const char16_t* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  // Declared first, because members are built in this order and the private root has to be in
  // place before the stores are fetched.
  zvtest::PrivateRoot m_root;
  CSettingsStore& m_user = CSettingsStore::CurrentUser();
  CSettingsStore& m_machine = CSettingsStore::LocalMachine();
};

TEST_F(SettingsStore, ValuesRoundTripInTheirOwnRoot) {
  EXPECT_TRUE(m_user.SetDword(u"Settings", u"Autoupdate", 1));
  EXPECT_TRUE(m_user.SetString(u"Settings", u"InstallLang", u"Deutsch"));
  const BYTE blob[] = {9, 8, 7};
  EXPECT_TRUE(m_machine.SetBinary(u"Service", u"Blob", blob, sizeof blob));

  // The defaults differ from the stored values, so a read that fell back would show.
  EXPECT_EQ(m_user.GetDword(u"Settings", u"Autoupdate", 4), 1u);
  EXPECT_EQ(m_user.GetString(u"Settings", u"InstallLang", u"English"), u"Deutsch");
  std::unique_ptr<BYTE[]> data;
  UINT size = 0;
  ASSERT_TRUE(m_machine.GetBinary(u"Service", u"Blob", data, size));
  EXPECT_EQ(std::vector<BYTE>(data.get(), data.get() + size), std::vector<BYTE>(blob, blob + 3));

  // Each instance sees only its own root.
  EXPECT_EQ(m_machine.GetDword(u"Settings", u"Autoupdate", 4), 4u);
  // The buffer and the size still hold the three bytes read above; a failed read must clear both
  // rather than leave old data with the caller.
  EXPECT_FALSE(m_user.GetBinary(u"Service", u"Blob", data, size));
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"software\\zenvaro\\zenvaro\\settings"));
}

TEST_F(SettingsStore, ReadsMakeTheSectionAndGiveTheDefault) {
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\zenvaro\\zenvaro\\Fresh"));
  // Reading a missing section creates it, so even a plain query changes the registry.
  EXPECT_EQ(m_user.GetDword(u"Fresh", u"firstrun", 1), 1u);
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, u"Software\\zenvaro\\zenvaro\\Fresh"));
  EXPECT_EQ(m_user.GetString(u"Fresh", u"lastapppath", u""), u"");
  // A null default is allowed and reads as an empty string.
  EXPECT_EQ(m_user.GetString(u"Fresh", u"LastAUVersion", nullptr), u"");
}

TEST_F(SettingsStore, SectionAndValueNamesIgnoreCase) {
  ASSERT_TRUE(m_user.SetDword(u"settings", u"powersave", 0));
  // The stored 0 must come back in place of the default 1: zero is a value and not a sign of
  // absence.
  EXPECT_EQ(m_user.GetDword(u"Settings", u"PowerSave", 1), 0u);
  ASSERT_TRUE(m_user.SetString(u"SETTINGS", u"InstallLang", u"Fran\u00e7ais"));
  EXPECT_EQ(m_user.GetString(u"settings", u"installlang", u"English"), u"Fran\u00e7ais");
}

TEST_F(SettingsStore, NullTextDeletesTheValueAndNullNameTheSection) {
  ASSERT_TRUE(m_user.SetString(u"Gone", u"Name", u"x"));
  EXPECT_TRUE(m_user.SetString(u"Gone", u"Name", nullptr));
  EXPECT_EQ(m_user.GetString(u"Gone", u"Name", u"default"), u"default");
  EXPECT_FALSE(m_user.SetString(u"Gone", u"Name", nullptr));  // nothing left to delete

  ASSERT_TRUE(m_user.SetDword(u"Gone", u"Kept", 5));
  // With a null name the whole section goes, although it still holds the value Kept.
  EXPECT_TRUE(m_user.SetString(u"gone", nullptr, nullptr));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, u"Software\\zenvaro\\zenvaro\\Gone"));

  // A section with a sub-key stays, values and all.
  HKEY sub = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\zenvaro\\zenvaro\\Tree\\Sub", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &sub, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(sub);
  ASSERT_TRUE(m_user.SetDword(u"Tree", u"Kept", 6));
  // The sub-key makes the deletion fail, and it must fail before any value is lost. The text plays
  // no part when the name is null.
  EXPECT_FALSE(m_user.SetString(u"Tree", nullptr, u"ignored"));
  EXPECT_EQ(m_user.GetDword(u"Tree", u"Kept", 0), 6u);
}

TEST_F(SettingsStore, DwordReadTakesAnyTypeThatFits) {
  const std::u16string longText = u"long text";
  // The size is in bytes and includes the NUL: (9 + 1) * 2 = 20. That is more than the 4 bytes of
  // a DWORD, so the read gives the default 42.
  Store(HKEY_CURRENT_USER, u"Mixed", u"Long", REG_SZ, longText.c_str(), (longText.size() + 1) * 2);
  // Two bytes fit into a DWORD and fill it from the low end, the rest being zero: 7 + 1 * 256 =
  // 0x107. The type REG_BINARY does not matter.
  const BYTE two[] = {7, 1};
  Store(HKEY_CURRENT_USER, u"Mixed", u"Short", REG_BINARY, two, 2);
  EXPECT_EQ(m_user.GetDword(u"Mixed", u"Long", 42), 42u);
  EXPECT_EQ(m_user.GetDword(u"Mixed", u"Short", 42), 0x107u);
}

// Values stored without their NUL, or with text after it, read as the text up to the first NUL, never
// past the value (the sanitizer build catches a read beyond it).
TEST_F(SettingsStore, StringsEndAtTheirFirstNulOrTheirEnd) {
  const char16_t abc[] = {u'a', u'b', u'c'};
  const char16_t embedded[] = {u'o', u'n', u'e', 0, u't', u'w', u'o', 0};
  // Sizes are in bytes: abc has 6, and OddSize stores 5 of them. The missing high byte counts as
  // zero, so the last unit still reads as "c". A value of size 0 exists and reads as empty text,
  // not as the default.
  const struct {
    const char16_t* name;
    const void* data;
    DWORD size;
    std::u16string expected;
  } cases[] = {
      {u"Unterminated", abc, sizeof abc, u"abc"},
      {u"OddSize", abc, sizeof abc - 1, u"abc"},  // the last unit's high byte is missing
      {u"Embedded", embedded, sizeof embedded, u"one"},
      {u"Empty", abc, 0, u""},
  };
  for (const auto& c : cases) {
    // Written through Store because SetString takes no size and so cannot produce these forms.
    Store(HKEY_CURRENT_USER, u"Settings", c.name, REG_SZ, c.data, c.size);
    EXPECT_EQ(m_user.GetString(u"Settings", c.name, u"default"), c.expected);
  }
}

TEST_F(SettingsStore, CurrentUserWinsThenLocalMachineThenDefault) {
  struct Case {
    std::optional<std::u16string> user, machine;
    std::u16string expected;
  };
  const Case cases[] = {
      {u"Deutsch", u"Italiano", u"Deutsch"},
      {std::nullopt, u"Italiano", u"Italiano"},
      {std::nullopt, std::nullopt, u"English"},
      {u"", u"Italiano", u""},                         // an empty user value is a value
      {zv::kSettingStringSentinel, u"Italiano", u"Italiano"},  // the sentinel counts as absent
  };
  for (const Case& c : cases) {
    // A null text deletes what the case before left behind, so each case starts from just its own
    // values. The result is ignored, as there may be nothing to delete.
    m_user.SetString(u"Settings", u"InstallLang", c.user ? c.user->c_str() : nullptr);
    m_machine.SetString(u"Settings", u"InstallLang", c.machine ? c.machine->c_str() : nullptr);
    EXPECT_EQ(zv::GetSettingString(u"Settings", u"InstallLang", u"English"), c.expected)
        << (c.user ? "user set" : "no user value");
  }
}

TEST_F(SettingsStore, DwordFallbackAndItsSentinel) {
  struct Case {
    std::optional<DWORD> user, machine;
    DWORD expected;
  };
  // A user value of 0 wins over the machine's 1. The sentinel in the user's store passes the
  // question on to the machine's store, and with nothing there the default 3 is the answer.
  const Case cases[] = {
      {0, 1, 0},
      {std::nullopt, 0, 0},
      {std::nullopt, std::nullopt, 3},
      {zv::kSettingDwordSentinel, 1, 1},
      {zv::kSettingDwordSentinel, std::nullopt, 3},
  };
  for (const Case& c : cases) {
    CSettingsStore* stores[] = {&m_user, &m_machine};
    const std::optional<DWORD>* values[] = {&c.user, &c.machine};
    for (int i = 0; i < 2; ++i) {
      if (*values[i]) {
        stores[i]->SetDword(u"settings", u"firstrun", **values[i]);
      } else {
        // SetString with a null text serves as the delete for DWORD values too, since it removes a
        // value by name whatever its type.
        stores[i]->SetString(u"settings", u"firstrun", nullptr);
      }
    }
    // Written under "settings" and read under "Settings", so the fallback must ignore the case of
    // the section as well.
    EXPECT_EQ(zv::GetSettingDword(u"Settings", u"firstrun", 3), c.expected);
  }
}

}  // namespace
