// CClientHandlesTracker: a small set of file objects of one volume (offline readers, exclusive volume handles,
// handles that grew the cache file), with the stream each belongs to, so that a test also finds the other
// handles of a held stream. Slots are claimed and freed atomically, without a lock; a test running during an
// add or remove may miss that newest change.
#pragma once

#include "platform/nt/file_object.h"

constexpr ULONG CLIENT_HANDLE_SLOTS = 16;

class CClientHandlesTracker {
 public:
  // Empty; `id` (the volume's serial number) names the set in its trace text.
  void Initialize(ULONG id);
  // The new count; the count unchanged when the object is held already; 0 when every slot is taken.
  LONG AddFileObject(PFILE_OBJECT file);
  // The new count, or -1 when the object is not held.
  LONG RemoveFileObject(PFILE_OBJECT file);
  // True when the object, or another object of its stream, is held.
  bool ContainsFileObject(PFILE_OBJECT file) const;
  LONG Count() const;

 private:
  PVOID volatile m_objects[CLIENT_HANDLE_SLOTS];
  PVOID volatile m_streams[CLIENT_HANDLE_SLOTS];  // FsContext of the object in the same slot
  LONG volatile m_count;
  ULONG m_id;
};
