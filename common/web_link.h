// Pages of the vendor's web server and the help, opened in the user's browser.
#pragma once

#include "platform/base/win_types.h"

#include <string_view>

namespace zv {

// Settings\ServerURL when it is not set.

// Opens ServerURL + "/go/?url=<key>&lang=<InstallLang>[&ver=a.b.c.d][&reseller=<ResellerCode>][&<extra>]",
// every part percent-encoded; extra is one "name=value" pair. Returns ShellExecuteW's result, or
// SE_ERR_ACCESSDENIED without opening anything when ServerURL is not an http or https address.
HINSTANCE OpenWebLink(std::u16string_view key, std::u16string_view extra);

// Opens the help file (a name such as "Zenvaro.chm") of the language pack in use, or the program's own,
// at the topic ("::/steps/add_device.html"; empty for the contents) and returns null; when that file is
// missing, opens the online help for the topic and returns OpenWebLink's result.
HINSTANCE OpenHelp(std::u16string_view file, std::u16string_view section);

}  // namespace zv
