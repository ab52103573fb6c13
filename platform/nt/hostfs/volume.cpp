/*
 * Keeps a volume's handle count, lock and file table in step across dismounts by comparing
 * generations. An open first takes a HandleClaim, which counts it. Keep turns that count into the
 * open's handle, and otherwise the destructor gives it back.
 */
#include "platform/nt/hostfs/volume.h"

namespace zvnt::hostfs {

void ForgetFcb(Volume& volume, Fcb& fcb) {
  // After a dismount a newer FCB may sit under the same key, and erasing by key would drop that
  // one.
  if (!fcb.InTable) return;
  volume.Files.erase({fcb.Dev, fcb.Ino});
  fcb.InTable = false;
}

void MovePathsBelow(Volume& volume, const std::string& from, const std::string& to) {
  // The slash keeps siblings out: renaming /a/b to /a/c turns /a/b/x into /a/c/x and leaves /a/bc
  // alone.
  const std::string prefix = from + "/";
  for (auto& [key, fcb] : volume.Files) {
    if (fcb->Path.compare(0, prefix.size(), prefix) == 0) fcb->Path = to + fcb->Path.substr(from.size());
  }
}

HandleClaim::~HandleClaim() {
  if (m_volume == nullptr || m_kept) return;
  // The mutex is not recursive, so an unkept claim must not end while its thread holds the lock.
  std::lock_guard<std::mutex> g(m_volume->Lock);
  if (m_volume->Generation == m_generation) --m_volume->Handles;  // else a dismount has let it go already
}

bool HandleClaim::Take(Volume& volume) {
  std::lock_guard<std::mutex> g(volume.Lock);
  if (LocksOutOpens(volume)) return false;
  ++volume.Handles;
  m_volume = &volume;
  m_generation = volume.Generation;
  return true;
}

bool HandleClaim::Current() const { return m_volume != nullptr && m_volume->Generation == m_generation; }

ULONG HandleClaim::Keep() {
  m_kept = true;
  return m_generation;
}

bool IsStale(const Volume& volume, PFILE_OBJECT file) {
  const Ccb* ccb = file != nullptr ? CcbOf(file) : nullptr;
  return ccb != nullptr && ccb->Generation != volume.Generation.load();
}

bool LocksOutOpens(const Volume& volume) {
  return volume.LockedBy != nullptr && !IsStale(volume, volume.LockedBy);
}

void ReleaseLocksOf(Volume& volume, PFILE_OBJECT file) {
  if (volume.LockedBy == file) volume.LockedBy = nullptr;
  Fcb* fcb = FcbOf(file);
  if (fcb == nullptr || fcb == &volume.VolumeFcb) return;
  fcb->Locks.UnlockAll(file);
  fcb->NoteLocksChanged();
}

}  // namespace zvnt::hostfs
