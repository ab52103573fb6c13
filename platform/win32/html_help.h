// Help on POSIX: a help file is a folder of HTML pages that keeps the help file's name ("Zenvaro.chm"), with
// "index.html" as its contents page; a topic ("path::/steps/add_device.html") names a page inside it. The
// page opens in the browser through the same opener as ShellExecuteW.
#pragma once

#include "platform/base/win_types.h"
#include "platform/win32/error_codes.h"

constexpr UINT HH_DISPLAY_TOPIC = 0x0000;
constexpr UINT HH_DISPLAY_TOC = 0x0001;

// No help window of ours exists, so the result is always null; a missing help folder or another command
// fails with the last error set and opens nothing.
HWND HtmlHelpW(HWND caller, LPCWSTR file, UINT command, ULONG_PTR data);
