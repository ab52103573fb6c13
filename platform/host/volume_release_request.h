// The daemon's own request on the control socket, beside the driver's: let go of a volume whose device is to be
// removed, as the system does before it ejects a device. In: the volume's device name ("\Device\...") in
// UTF-16 without a terminator. Out: nothing. Root and the admin group only.
//   STATUS_SUCCESS                the volume's view, its cache file and the volume itself are gone
//   STATUS_DEVICE_BUSY            refused: files of the volume are open (through its view, or by the driver)
//   STATUS_OBJECT_NAME_NOT_FOUND  the daemon holds no such volume
#pragma once

#include "platform/base/io_control_code.h"

namespace zv {

inline constexpr ULONG ZENVAR_RELEASE_VOLUME = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x8A0, METHOD_BUFFERED, FILE_ANY_ACCESS);

}  // namespace zv
