// What the change journal tells the cache manager: how long nobody collected the journal, and which open files
// to compare with the loaded caches again.
#pragma once

#include "platform/base/win_types.h"

class CFileEntry;

class CJournalCacheLink {
 public:
  virtual ~CJournalCacheLink() = default;
  // Whole ten-minute periods since the last collection, as seen when the journal last took a file in; 0 at a
  // collection. Caches serve reads only while it is 0.
  virtual void SetIdlePeriods(ULONG periods) = 0;
  // Journal thread, passive level: looks the file's cache positions up in the loaded caches now.
  virtual void CompareWithCaches(CFileEntry* entry) = 0;
};
