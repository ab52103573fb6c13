// The control device's names and the control codes user mode sends to it.
#pragma once

#include "platform/base/io_control_code.h"

namespace zv {

// The kernel creates the device under this name. The link makes it reachable from user mode, so
// the last part of the link name and of the user path must stay the same.
inline constexpr const WCHAR* ZENVAR_DEVICE_NAME = u"\\Device\\ZenvarCnt";
inline constexpr const WCHAR* ZENVAR_LINK_NAME = u"\\DosDevices\\ZENVAR";
inline constexpr const WCHAR* ZENVAR_USER_PATH = u"\\\\.\\ZENVAR";

// CTL_CODE puts the device type at bit 16, the access at bit 14, the function at bit 2 and the
// method in the lowest two bits: function 0x83C gives 0x220000 + 0x20F0 = 0x2220F0. With
// FILE_ANY_ACCESS any open handle may send the code, so limits on callers are left to the
// dispatcher.
constexpr ULONG ZenvarCode(ULONG function) {
  return CTL_CODE(FILE_DEVICE_UNKNOWN, function, METHOD_BUFFERED, FILE_ANY_ACCESS);
}

inline constexpr ULONG DIO_NT_GET_CACHE_INFO = ZenvarCode(0x83C);
inline constexpr ULONG DIO_NT_ENUM_VOLUMES = ZenvarCode(0x84E);
inline constexpr ULONG DIO_NT_LOOKUP_CACHE = ZenvarCode(0x84F);
inline constexpr ULONG DIO_NT_RESET_CACHE = ZenvarCode(0x850);
inline constexpr ULONG DIO_NT_GET_STAT = ZenvarCode(0x851);
inline constexpr ULONG DIO_NT_GET_JORNAL = ZenvarCode(0x852);
inline constexpr ULONG DIO_NT_SET_PARAMS = ZenvarCode(0x853);
inline constexpr ULONG DIO_NT_PRELOAD_FILE = ZenvarCode(0x854);
inline constexpr ULONG DIO_NT_DISK_CHECK_PENDING = ZenvarCode(0x855);
inline constexpr ULONG DIO_NT_ENUM_VOLUMES_EX = ZenvarCode(0x856);
inline constexpr ULONG DIO_NT_TOGGLE_VOLUME = ZenvarCode(0x857);
inline constexpr ULONG DIO_NT_GET_VOLUME_INFO = ZenvarCode(0x858);
inline constexpr ULONG DIO_NT_GET_VERSION = ZenvarCode(0x859);
inline constexpr ULONG DIO_NT_GETPROCESSNAME = ZenvarCode(0x85A);
inline constexpr ULONG DIO_NT_GET_UNMANAGED_MEMORY = ZenvarCode(0x85B);
inline constexpr ULONG DIO_NT_SET_VOLUME_HINTS = ZenvarCode(0x85C);
inline constexpr ULONG DIO_NT_MEASURE_SPEED = ZenvarCode(0x85D);

// User-mode programs have these numbers built in, so a changed encoding must stop the build.
static_assert(DIO_NT_GET_CACHE_INFO == 0x2220F0);
static_assert(DIO_NT_LOOKUP_CACHE == 0x22213C);
static_assert(DIO_NT_MEASURE_SPEED == 0x222174);

// The interface version; the control panel works only with a driver that answers exactly this.
inline constexpr ULONG DriverVersion = 0x04000525;

}  // namespace zv
