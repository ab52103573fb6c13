/*
 * Checks how single values are read from INI files with GetPrivateProfileStringW. The tests write
 * their files into a temporary folder and compare the returned text, its length and, on failure,
 * the last error. Most lookups go through the fixture's Read, which also checks the terminator.
 */
#include "platform/win32/profile_api.h"

#include "platform/base/utf.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Writes the byte order mark FF FE and then each unit low byte first, so u'D' becomes 44 00.
std::string Utf16File(std::u16string_view text) {
  std::string bytes = "\xFF\xFE";
  for (const char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

class Profile : public ::testing::Test {
 protected:
  std::u16string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(m_dir / name, std::ios::binary) << bytes;
    return zv::Utf8ToUtf16(m_dir / name);
  }

  static std::u16string Read(const std::u16string& file, const char16_t* section, const char16_t* key,
                             const char16_t* fallback = u"-", DWORD size = 1024) {
    // Filled with '#' so that a zero at index n proves the call wrote the terminator there.
    std::u16string buffer(size, u'#');
    const DWORD n = GetPrivateProfileStringW(section, key, fallback, buffer.data(), size, file.c_str());
    EXPECT_EQ(buffer[n], 0);
    return buffer.substr(0, n);
  }

  zvtest::TempDir m_dir{"ini"};
};

// Holds the awkward forms on purpose: blanks around names and values, quotes, a repeated key and a
// repeated section. The first match wins, so "Text" gives "Deutsch" and not the later "TEXT".
constexpr char16_t kInfo[] =
    u"; a language pack\r\n"
    u"[Other]\r\n"
    u"Text=wrong section\r\n"
    u"  [ language ]  \r\n"
    u"  text =  Deutsch  \r\n"
    u"EnglishName=\"German\"\r\n"
    u"Quoted=' spaced '\r\n"
    u"Half=\"open\r\n"
    u"Empty=\r\n"
    u"TEXT=second key of the name\r\n"
    u"[Language]\r\n"
    u"Only=in the second section of the name\r\n"
    u"Eq=a=b\r\n";

TEST(ProfileText, Utf8AndUtf16ReadAlike) {
  zvtest::TempDir dir("ini");
  const std::string text = zv::Utf16ToUtf8(kInfo);
  std::ofstream(dir / "utf8.ini", std::ios::binary) << text;
  std::ofstream(dir / "bom.ini", std::ios::binary) << "\xEF\xBB\xBF" + text;
  std::ofstream(dir / "utf16.ini", std::ios::binary) << Utf16File(kInfo);
  for (const char* name : {"utf8.ini", "bom.ini", "utf16.ini"}) {
    const std::u16string file = zv::Utf8ToUtf16(dir / name);
    WCHAR buffer[64];
    // The returned length, 7 for "Deutsch", leaves out the terminator.
    EXPECT_EQ(GetPrivateProfileStringW(u"Language", u"Text", u"", buffer, 64, file.c_str()), 7u) << name;
    EXPECT_EQ(std::u16string(buffer), u"Deutsch") << name;
  }
}

TEST_F(Profile, LookupRules) {
  const std::u16string file = Write("info.ini", zv::Utf16ToUtf8(kInfo));
  const struct { const char16_t* section; const char16_t* key; const char16_t* value; } cases[] = {
      {u"Language", u"Text", u"Deutsch"},          // names match without regard to case, blanks dropped
      {u"LANGUAGE", u"englishname", u"German"},    // quotes dropped
      {u"Language", u"Quoted", u" spaced "},
      {u"Language", u"Half", u"\"open"},           // unmatched quote stays
      {u"Language", u"Empty", u""},                // present but empty: not the default
      {u"Language", u"Only", u"-"},                // the first section of a name is the one read
      {u"Language", u"Missing", u"-"},
      {u"Nowhere", u"Text", u"-"},
      {u"Other", u"Text", u"wrong section"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Read(file, c.section, c.key), c.value) << zv::Utf16ToUtf8(c.section) << "/" << zv::Utf16ToUtf8(c.key);
}

TEST_F(Profile, TruncatesToTheBufferAndFallsBackToTheDefault) {
  const std::u16string file = Write("info.ini", "[Language]\nText=Deutsch\n");
  // Size 8 just fits seven letters and the terminator, 4 leaves room for "Deu", and 1 for the
  // terminator alone.
  EXPECT_EQ(Read(file, u"Language", u"Text", u"-", 8), u"Deutsch");
  EXPECT_EQ(Read(file, u"Language", u"Text", u"-", 4), u"Deu");
  EXPECT_EQ(Read(file, u"Language", u"Text", u"-", 1), u"");

  const std::u16string missing = zv::Utf8ToUtf16(m_dir / "missing.ini");
  // Trailing blanks of the default are dropped as well, and a null default reads as empty text.
  EXPECT_EQ(Read(missing, u"Language", u"Text", u"fallback  "), u"fallback");
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Read(missing, u"Language", u"Text", nullptr), u"");

  WCHAR buffer[8] = u"x";
  // A null section is an error and not a failed lookup: the length is 0 even though a default is
  // given.
  EXPECT_EQ(GetPrivateProfileStringW(nullptr, u"Text", u"d", buffer, 8, file.c_str()), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
