// The control blocks of hostfs: one FCB per file (by inode) that every open of it shares, carrying the
// advanced header with per-stream filter contexts, and one CCB per open with its own descriptor.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/nt/fcb_header.h"
#include "platform/nt/hostfs/byte_range_locks.h"
#include "platform/nt/hostfs/directory_listing.h"
#include "platform/nt/share_access.h"

namespace zvnt::hostfs {

struct Fcb : FSRTL_ADVANCED_FCB_HEADER {
  // A file's FCB supports filter contexts; the volume's own (for volume opens) does not.
  explicit Fcb(bool file);
  // Fast I/O is questionable while byte-range locks are granted. The volume's lock is held.
  void NoteLocksChanged();

  FAST_MUTEX HeaderMutex;
  SHARE_ACCESS Share{};
  dev_t Dev = 0;
  ino_t Ino = 0;
  std::string Path;  // below the volume root: "/a/b"; "" for the root
  bool Directory = false;
  bool DeletePending = false;
  bool InTable = false;  // still found by its inode
  bool Unlinked = false;  // its name was removed while it was open; Path names nothing of it any more
  ULONG Handles = 0;     // opens not cleaned up
  ULONG References = 0;  // file objects not closed
  ByteRangeLocks Locks;
};

struct Ccb {
  int Fd = -1;
  ACCESS_MASK Access = 0;
  bool Unbuffered = false;  // FILE_NO_INTERMEDIATE_BUFFERING: transfers must be sector-aligned
  bool Direct = false;      // the descriptor has O_DIRECT
  bool ShareCounted = false;
  bool DeleteOnClose = false;
  bool KeepLastWriteTime = false;  // the open set the last-write time to -1
  ULONG Generation = 0;            // the volume's generation when it opened
  DirectoryListingPtr Listing;      // directory queries so far
};

inline Fcb* FcbOf(PFILE_OBJECT file) {
  return file->FsContext != nullptr ? static_cast<Fcb*>(static_cast<PFSRTL_ADVANCED_FCB_HEADER>(file->FsContext))
                                    : nullptr;
}
inline Ccb* CcbOf(PFILE_OBJECT file) { return static_cast<Ccb*>(file->FsContext2); }

}  // namespace zvnt::hostfs
