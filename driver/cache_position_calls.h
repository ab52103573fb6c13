// Where an opened file lies in the loaded caches. The volume filter asks once for every file it starts to
// track, after the open, at passive level.
#pragma once

class CFileEntry;

class CachePositionCalls {
 public:
  virtual ~CachePositionCalls() = default;
  // Fills the entry's cache positions from the caches loaded now.
  virtual void FindCachePositions(CFileEntry* entry) = 0;
};
