// hostfs: the disk file system of the kernel model whose volumes are Linux directories. It registers as a
// disk file system (so that filters attach to its control device and see its mounts). Each volume is a named
// real device of type disk over one directory; the I/O manager mounts it on first open, or MountVolume does it
// at once. Requests on files opened for asynchronous I/O complete from a system worker thread. Tests can take
// a volume's media away and make chosen reads and writes fail or come up short. Programs lock, unlock and
// dismount a volume through an open of it (FSCTL_LOCK_VOLUME, FSCTL_UNLOCK_VOLUME, FSCTL_DISMOUNT_VOLUME) and
// lock byte ranges of files (IRP_MJ_LOCK_CONTROL).
#pragma once

#include <string>
#include <string_view>

#include "platform/nt/device_object.h"

namespace zvnt::hostfs {

// Starts the file system: driver "\FileSystem\HostFs", control device "\HostFs", registered as a disk file
// system. STATUS_OBJECT_NAME_COLLISION when it runs already.
NTSTATUS Load();
// Stops it; STATUS_DEVICE_BUSY while volumes remain.
NTSTATUS Unload();

struct VolumeOptions {
  DEVICE_TYPE deviceType = FILE_DEVICE_DISK;
  ULONG characteristics = 0;  // FILE_REMOVABLE_MEDIA and the like, as the real device reports them
  ULONG sectorSize = 0;       // 0: the logical sector size of the directory's own device
};

// Makes the real device `deviceName` ("\Device\...") over `directory` and mounts it through the I/O manager.
// STATUS_OBJECT_PATH_NOT_FOUND when the directory cannot be opened.
NTSTATUS MountVolume(const std::string& directory, std::u16string_view deviceName, const VolumeOptions& options = {});
// Dismounts the volume and deletes its devices. STATUS_DEVICE_BUSY while files of it are open or opens of it are
// under way. A filter
// attached above the volume device gets the detach notice of its driver's fast-I/O table.
NTSTATUS DismountVolume(std::u16string_view deviceName);

// Taking the media away leaves the VPB not mounted and the real device asking for verification; every request
// but cleanup and close, and every new open, fails with STATUS_NO_MEDIA_IN_DEVICE until it is back.
NTSTATUS SetMediaPresent(std::u16string_view deviceName, bool present);

enum class FaultOp { Read, Write, List };
// The nth read or write from now (1 = the next) on the volume fails with `status` (an error status) or, with a
// success status, moves at most `maxBytes` (rounded down to the sector on unbuffered transfers). List: the nth
// name read for a directory query fails with `status`.
NTSTATUS InjectFault(std::u16string_view deviceName, FaultOp op, ULONG nth, NTSTATUS status, ULONG maxBytes);
NTSTATUS ClearFaults(std::u16string_view deviceName);

}  // namespace zvnt::hostfs
