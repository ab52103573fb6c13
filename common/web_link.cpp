#include "common/web_link.h"

#include "common/module_version.h"
#include "common/setting_source.h"
#include "common/settings_values.h"
#include "platform/base/ascii_case.h"
#include "platform/base/percent_encode.h"
#include "platform/base/utf.h"
#include "platform/win32/shell_api.h"

#include <string>

namespace zv {

namespace {

std::string Encode(std::u16string_view text) { return PercentEncode(Utf16ToUtf8(text)); }

// "name=value" with both sides encoded, so that the pair stays one parameter.
std::string EncodePair(std::u16string_view pair) {
  const size_t equals = pair.find(u'=');
  if (equals == std::u16string_view::npos) return Encode(pair);
  return Encode(pair.substr(0, equals)) + "=" + Encode(pair.substr(equals + 1));
}

// An http or https address with a host, and nothing in it that a URL may not hold raw.
bool IsWebAddress(std::u16string_view url) {
  size_t rest = 0;
  if (StartsWithNoCase(url, u"http://")) rest = 7;
  else if (StartsWithNoCase(url, u"https://")) rest = 8;
  else return false;
  const size_t hostEnd = url.find_first_of(u"/?#", rest);
  if ((hostEnd == std::u16string_view::npos ? url.size() : hostEnd) == rest) return false;
  for (const char16_t c : url)
    if (c <= u' ' || c == 0x7F || c == u'\\') return false;
  return true;
}

std::string VersionParameter(DWORD ms, DWORD ls) {
  return "&ver=" + std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) +
         "." + std::to_string(ls & 0xFFFF);
}

}  // namespace

HINSTANCE OpenWebLink(std::u16string_view key, std::u16string_view extra) {
  const std::u16string lang = ReadSettingString(u"Settings", u"InstallLang", u"");
  const std::u16string server = ReadSettingString(kSettingServerUrl.Section, kSettingServerUrl.Name, kSettingServerUrl.Default);
  if (!IsWebAddress(server))
    return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(SE_ERR_ACCESSDENIED));

  std::string url = Utf16ToUtf8(server) + "/go/?url=" + Encode(key) + "&lang=" + Encode(lang);
  DWORD ms = 0, ls = 0;
  if (GetModuleVersion(ms, ls)) url += VersionParameter(ms, ls);
  const std::u16string reseller = ReadSettingString(u"Settings", u"ResellerCode", u"");
  if (!reseller.empty()) url += "&reseller=" + Encode(reseller);
  if (!extra.empty()) url += "&" + EncodePair(extra);
  return ShellExecuteW(nullptr, u"open", Utf8ToUtf16(url).c_str(), nullptr, u"", SW_SHOWNORMAL);
}

}  // namespace zv
