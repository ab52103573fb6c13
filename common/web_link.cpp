/*
 * Builds one address from the settings, the module version and the caller's key, then hands it to
 * the shell. ServerURL goes in unencoded, so it is checked before anything is built on it. The
 * version, the reseller and the extra are each left out when there is none.
 */
#include "common/web_link.h"

#include "common/module_version.h"
#include "common/setting_source.h"
#include "common/settings_values.h"
#include "common/web_address.h"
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
  // Only the first '=' separates name from value; later ones are data, so `section=a&b=c d`
  // becomes `section=a%26b%3Dc%20d`.
  const size_t equals = pair.find(u'=');
  if (equals == std::u16string_view::npos) return Encode(pair);
  return Encode(pair.substr(0, equals)) + "=" + Encode(pair.substr(equals + 1));
}

std::string VersionParameter(DWORD ms, DWORD ls) {
  return "&ver=" + FileVersionText(ms, ls);
}

}  // namespace

HINSTANCE OpenWebLink(std::u16string_view key, std::u16string_view extra) {
  const std::u16string lang = ReadSettingString(u"Settings", u"InstallLang", u"");
  const std::u16string server = ReadSettingString(kSettingServerUrl.Section, kSettingServerUrl.Name, kSettingServerUrl.Default);
  if (!IsWebAddress(server))
    return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(SE_ERR_ACCESSDENIED));

  // The lang parameter is sent even when it is empty, unlike the optional ones below.
  std::string url = Utf16ToUtf8(server) + "/go/?url=" + Encode(key) + "&lang=" + Encode(lang);
  DWORD ms = 0, ls = 0;
  if (GetModuleVersion(ms, ls)) url += VersionParameter(ms, ls);
  const std::u16string reseller = ReadSettingString(u"Settings", u"ResellerCode", u"");
  if (!reseller.empty()) url += "&reseller=" + Encode(reseller);
  if (!extra.empty()) url += "&" + EncodePair(extra);
  return ShellExecuteW(nullptr, u"open", Utf8ToUtf16(url).c_str(), nullptr, u"", SW_SHOWNORMAL);
}

}  // namespace zv
