// A mounted hostfs volume: the file system's volume device over a disk, and the table of the files open on it.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <utility>

#include "platform/nt/hostfs/disk.h"
#include "platform/nt/hostfs/fcb.h"

namespace zvnt::hostfs {

struct Volume {
  explicit Volume(Disk& disk) : Backing(disk), VolumeFcb(false) {}

  Disk& Backing;
  PDEVICE_OBJECT Device = nullptr;  // the volume device; its extension points here
  std::mutex Lock;                  // guards the table and every FCB's fields
  std::map<std::pair<dev_t, ino_t>, Fcb*> Files;
  Fcb VolumeFcb;      // FsContext of opens of the volume itself
  ULONG OpenFiles = 0;  // file objects not closed
};

// The volume behind a volume device of hostfs, or nullptr for any other device.
Volume* VolumeOf(PDEVICE_OBJECT device);

// Takes the file's FCB out of the table (it stays alive for its file objects).
void ForgetFcb(Volume& volume, Fcb& fcb);
// The paths of every FCB below a renamed directory follow it. The lock is held.
void MovePathsBelow(Volume& volume, const std::string& from, const std::string& to);

}  // namespace zvnt::hostfs
