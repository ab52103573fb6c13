/*
 * Checks the version lookup and the building and opening of web links without starting a browser.
 * Each case makes its own LanguageWorld, which supplies the resources and the settings and whose
 * opener records the command it was asked to run. The tests then compare the recorded command and
 * the result code with what those inputs call for.
 */
#include "common/web_link.h"

#include "common/module_version.h"
#include "common/tests/language_world.h"
#include "platform/win32/shell_api.h"

#include <gtest/gtest.h>

namespace {

using zvtest::LanguageWorld;
using Calls = std::vector<std::vector<std::string>>;

constexpr char kVersioned[] = "ZVRES 1\nversion 2.3.1.25\n";

// ShellExecuteW returns a small integer in the HINSTANCE; it goes through intptr_t because a
// pointer cannot be cast straight to a narrower INT.
INT Code(HINSTANCE result) { return static_cast<INT>(reinterpret_cast<std::intptr_t>(result)); }

TEST(ModuleVersion, TheProgramsBuiltInVersion) {
  {
    LanguageWorld world(kVersioned);
    DWORD ms = 0, ls = 0;
    ASSERT_TRUE(zv::GetModuleVersion(ms, ls));
    EXPECT_EQ(ms, 0x00020003u);
    EXPECT_EQ(ls, 0x00010019u);
  }
  {
    LanguageWorld world;  // the resources the build compiled in carry the build's version
    DWORD ms = 0, ls = 0;
    ASSERT_TRUE(zv::GetModuleVersion(ms, ls));
    EXPECT_EQ(std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
                  std::to_string(ls & 0xFFFF),
              ZV_EXPECTED_VERSION);
  }
  {
    LanguageWorld world("ZVRES 1\n");
    DWORD ms = 7, ls = 7;
    EXPECT_FALSE(zv::GetModuleVersion(ms, ls));
  }
}

TEST(WebLink, BuildsTheAddressFromSettingsAndVersion) {
  const struct {
    const char* why;
    const char* resources;
    std::map<std::u16string, std::u16string> settings;
    const char16_t* key;
    const char16_t* extra;
    std::string url;
  } cases[] = {
      {"defaults", kVersioned, {}, u"zvhelp", u"", "https://www.zenvaro.com/go/?url=zvhelp&lang=&ver=2.3.1.25"},
      {"no version resource", "ZVRES 1\n", {{u"Settings\\InstallLang", u"German"}}, u"zvhelp", u"",
       "https://www.zenvaro.com/go/?url=zvhelp&lang=German"},
      {"server, reseller and extra", kVersioned,
       {{u"Settings\\ServerURL", u"http://mirror.example:8080/zv"}, {u"Settings\\ResellerCode", u"R42"},
        {u"Settings\\InstallLang", u"German"}},
       u"zvhelp", u"section=::/steps/add_device.html",
       "http://mirror.example:8080/zv/go/?url=zvhelp&lang=German&ver=2.3.1.25&reseller=R42"
       "&section=%3A%3A%2Fsteps%2Fadd_device.html"},
      {"every part escaped", "ZVRES 1\n",
       {{u"Settings\\InstallLang", u"Fran\u00E7ais&x=1"}, {u"Settings\\ResellerCode", u"a b#c"}},
       u"zv help&evil=1", u"section=a&b=c d",
       "https://www.zenvaro.com/go/?url=zv%20help%26evil%3D1&lang=Fran%C3%A7ais%26x%3D1&reseller=a%20b%23c"
       "&section=a%26b%3Dc%20d"},
      {"extra without value", "ZVRES 1\n", {}, u"k", u"flag;rm -rf",
       "https://www.zenvaro.com/go/?url=k&lang=&flag%3Brm%20-rf"},
  };
  for (const auto& c : cases) {
    LanguageWorld world(c.resources);
    world.settings = c.settings;
    // By ShellExecuteW's convention a value above 32 means success; 32 or less is an error code.
    EXPECT_GT(Code(zv::OpenWebLink(c.key, c.extra)), 32) << c.why;
    // The whole call list is compared, so a second launch or an address split over two arguments
    // would fail too. In the last case the extra has no '=', so it is encoded as one piece: its
    // ';' becomes %3B and its space %20.
    EXPECT_EQ(world.opener.calls(), (Calls{{"xdg-open", c.url}})) << c.why;
  }
}

TEST(WebLink, OpensOnlyWebAddresses) {
  const struct { const char16_t* server; bool opens; } cases[] = {
      {u"https://www.zenvaro.com", true},
      {u"HTTP://Example.org", true},
      {u"https://example.org:8443/base", true},
      {u"file:///etc/passwd", false},
      {u"javascript:alert(1)", false},
      {u"ftp://example.org", false},
      {u"--help", false},
      {u"", false},
      {u"https://", false},
      {u"https:/example.org", false},
      {u"https:///path", false},
      {u"https://exa mple.org", false},
      {u"https://example.org\n--x", false},
      {u"https://good.example\\@evil.example", false},
  };
  for (const auto& c : cases) {
    LanguageWorld world;
    world.settings[u"Settings\\ServerURL"] = c.server;
    const INT result = Code(zv::OpenWebLink(u"zvhelp", u""));
    const auto calls = world.opener.calls();
    const std::string label = zv::Utf16ToUtf8(c.server);
    if (c.opens) {
      EXPECT_GT(result, 32) << label;
      ASSERT_EQ(calls.size(), 1u) << label;
      // rfind limited to position 0 can match only at the start, so this is a prefix test; the
      // language and version that follow are left open.
      EXPECT_EQ(calls[0][1].rfind(zv::Utf16ToUtf8(c.server) + "/go/?url=zvhelp&lang=", 0), 0u) << label;
    } else {
      EXPECT_EQ(result, SE_ERR_ACCESSDENIED) << label;
      EXPECT_TRUE(calls.empty()) << label;
    }
  }
}

// The default server passes the address check, so the error expected here comes from the launch
// itself.
TEST(WebLink, ReportsAnOpenerThatDoesNotStart) {
  LanguageWorld world;
  world.opener.SetStarts(false);
  EXPECT_EQ(Code(zv::OpenWebLink(u"zvhelp", u"")), SE_ERR_NOASSOC);
}

}  // namespace
