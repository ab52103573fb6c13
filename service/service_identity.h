// Who the service is to the service manager, and the display name other programs start and stop it by.
#pragma once

#include "platform/win32/nt_service.h"

namespace zv {

inline constexpr char16_t SERVICE_NAME[] = u"ZENVAROSVC";
inline constexpr char16_t SERVICE_DISPLAY_NAME[] = u"Zenvaro Service";
inline constexpr char16_t SERVICE_DESCRIPTION[] = u"Zenvaro cache managment service";
inline constexpr DWORD SERVICE_CONTROLS = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE;

}  // namespace zv
