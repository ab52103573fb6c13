// The daemon's own request on the control socket, beside the driver's: let go of a volume whose device is to be
// removed, as the system does before it ejects a device. In: the volume's device name ("\Device\...") in
// UTF-16 without a terminator. Out: nothing. Root and the admin group only.
//   STATUS_SUCCESS                the volume's view, its cache file and the volume itself are gone
//   STATUS_DEVICE_BUSY            refused: files of the volume are open (through its view, or by the driver)
//   STATUS_OBJECT_NAME_NOT_FOUND  the daemon holds no such volume
//
// The control panel's undo when the device then cannot be taken away (a file system on it stays busy): take the
// volume back as it was. In: the same name. Out: nothing. Root and the admin group only.
//   STATUS_SUCCESS                the volume, its view and its cache file are back
//   STATUS_OBJECT_NAME_NOT_FOUND  the daemon released no such volume
//   STATUS_NO_SUCH_DEVICE         its file system is no longer the one released: it stays let go of
#pragma once

#include "platform/base/io_control_code.h"

namespace zv {

inline constexpr ULONG ZENVAR_RELEASE_VOLUME = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x8A0, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr ULONG ZENVAR_TAKE_BACK_VOLUME = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x8A1, METHOD_BUFFERED, FILE_ANY_ACCESS);

}  // namespace zv
