// Who the cache service is to the service manager, and the usage text of its command line.
#pragma once

#include "platform/win32/nt_service.h"

namespace zv {

inline constexpr const char16_t* kServiceName = u"ZENVAROSVC";
// The name other programs use with "NET START" and "NET STOP".
inline constexpr const char16_t* kServiceDisplayName = u"Zenvaro Service";
inline constexpr const char16_t* kServiceDescription = u"Zenvaro cache managment service";
inline constexpr DWORD kServiceControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;

inline constexpr const char* kServiceUsage =
    "Zenvaro service which manage disk cache\n"
    "Usage: ZenvrSvc [ -install | -uninstall | -remove | -start | -pause | -continue | -stop | -help | -? ]\n";

// ShowUsage: the usage text on standard output.
void WriteServiceUsage();

}  // namespace zv
