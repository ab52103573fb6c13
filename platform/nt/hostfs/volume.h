// A mounted hostfs volume: the file system's volume device over a disk, and the table of the files open on it.
#pragma once

#include <sys/types.h>

#include <atomic>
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
  // A dismount starts a new generation in place: opens of an older one are stale and only clean up and close.
  std::atomic<ULONG> Generation{0};
  ULONG Handles = 0;                 // opens of this generation not cleaned up
  PFILE_OBJECT LockedBy = nullptr;   // the volume open that holds the volume locked
};

// An open counts as a handle of the volume from before it starts, so that a volume lock granted meanwhile sees
// it and the volume is not dismounted under it.
class HandleClaim {
 public:
  HandleClaim() = default;
  ~HandleClaim();
  HandleClaim(const HandleClaim&) = delete;
  HandleClaim& operator=(const HandleClaim&) = delete;

  // False while the volume is locked.
  bool Take(Volume& volume);
  // No dismount came since the claim was taken. The volume's lock is held.
  bool Current() const;
  // The open succeeded: the claim becomes its handle. Its generation. The volume's lock is held.
  ULONG Keep();

 private:
  Volume* m_volume = nullptr;
  ULONG m_generation = 0;
  bool m_kept = false;
};

// The open belongs to a generation before the volume's last dismount.
bool IsStale(const Volume& volume, PFILE_OBJECT file);
// New opens are refused: the volume is locked by an open of this generation. The lock is held.
bool LocksOutOpens(const Volume& volume);
// The open's last handle is gone: its byte-range locks and a volume lock it held go with it. The lock is held.
void ReleaseLocksOf(Volume& volume, PFILE_OBJECT file);

// The volume behind a volume device of hostfs, or nullptr for any other device.
Volume* VolumeOf(PDEVICE_OBJECT device);

// Takes the file's FCB out of the table (it stays alive for its file objects).
void ForgetFcb(Volume& volume, Fcb& fcb);
// The paths of every FCB below a renamed directory follow it. The lock is held.
void MovePathsBelow(Volume& volume, const std::string& from, const std::string& to);

}  // namespace zvnt::hostfs
