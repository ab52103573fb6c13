// The update request: where it goes and what it says about this installation.
#pragma once

#include "platform/base/win_types.h"

#include <optional>
#include <string>

namespace zv {

struct UpdateRequestFacts {
  std::u16string Server;    // ServerURL
  DWORD VersionMs = 0;      // the program's file version
  DWORD VersionLs = 0;
  std::u16string Language;  // InstallLang
  std::u16string Reseller;  // ResellerCode; left out when empty
  bool FromMenu = false;
};

// Server + "/updates/download.php?ver=a.b.c.d&kl=&frommenu=0|1&lang=...[&reseller=...]", every value
// percent-encoded.
std::string UpdateRequestUrl(const UpdateRequestFacts& facts);

// The schemes the transfer may use for this server, in curl's spelling: "https" for any host; "http" only
// for a numeric loopback host (127.x.x.x or [::1]), which never leaves the machine. None for anything else.
std::optional<std::string> UpdateServerSchemes(const std::u16string& server);

}  // namespace zv
