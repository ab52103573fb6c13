#include "controlpanel/update_request.h"

#include "common/module_version.h"
#include "common/web_address.h"
#include "platform/base/ascii_case.h"
#include "platform/base/percent_encode.h"
#include "platform/base/utf.h"

namespace zv {

namespace {

std::string Encode(const std::u16string& text) { return PercentEncode(Utf16ToUtf8(text)); }

// Host of an http address: after "http://", up to the port, path, query or fragment. Empty when the address
// names a user ("user@host"), whose text before the "@" could pass for a host.
std::u16string HostOf(std::u16string_view url, size_t schemeLength) {
  std::u16string_view rest = url.substr(schemeLength);
  rest = rest.substr(0, rest.find_first_of(u"/?#"));
  if (rest.find(u'@') != std::u16string_view::npos) return {};
  if (!rest.empty() && rest.front() == u'[') {
    const size_t close = rest.find(u']');
    return close == std::u16string_view::npos ? std::u16string() : std::u16string(rest.substr(0, close + 1));
  }
  return std::u16string(rest.substr(0, rest.find(u':')));
}

// "[::1]", or four decimal parts of 0..255 of which the first is 127.
bool IsLoopback(const std::u16string& host) {
  if (host == u"[::1]") return true;
  int parts[4] = {-1, -1, -1, -1};
  size_t part = 0;
  for (const char16_t c : host) {
    if (c == u'.') {
      if (parts[part] < 0 || ++part == 4) return false;
    } else if (c >= u'0' && c <= u'9') {
      parts[part] = (parts[part] < 0 ? 0 : parts[part] * 10) + (c - u'0');
      if (parts[part] > 255) return false;
    } else {
      return false;
    }
  }
  return part == 3 && parts[3] >= 0 && parts[0] == 127;
}

}  // namespace

std::string UpdateRequestUrl(const UpdateRequestFacts& facts) {
  std::string url = Utf16ToUtf8(facts.Server) + "/updates/download.php?ver=" +
                    FileVersionText(facts.VersionMs, facts.VersionLs) + "&kl=&frommenu=" +
                    (facts.FromMenu ? "1" : "0") + "&lang=" + Encode(facts.Language);
  if (!facts.Reseller.empty()) url += "&reseller=" + Encode(facts.Reseller);
  return url;
}

std::optional<std::string> UpdateServerSchemes(const std::u16string& server) {
  if (!IsWebAddress(server)) return std::nullopt;
  if (StartsWithNoCase(server, u"https://")) return "https";
  if (IsLoopback(HostOf(server, 7))) return "http";
  return std::nullopt;
}

}  // namespace zv
