// What the PnP manager sends a mounted volume when its device is to go: the removal query, which the file
// system and the filters above it may refuse or act on (a filter lets go of what it holds there), the cancel
// that undoes it, and the removal itself.
#pragma once

#include <string_view>

#include "platform/nt/irp.h"

namespace zvnt {

// Sends IRP_MJ_PNP with `minor` to the top of the stack of the volume mounted on the real device `deviceName`
// and waits at most `timeoutMs`. The packet's status; STATUS_OBJECT_NAME_NOT_FOUND without such a device,
// STATUS_VOLUME_DISMOUNTED when nothing is mounted on it, STATUS_IO_TIMEOUT when no answer came in time.
NTSTATUS SendVolumeRemovalRequest(std::u16string_view deviceName, UCHAR minor, ULONG timeoutMs);

}  // namespace zvnt
