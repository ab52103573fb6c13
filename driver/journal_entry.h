// A slot of the change journal, and a message to its thread: a file entry (referenced) or none, and a type.
#pragma once

#include "driver/control_records.h"
#include "driver/file_entry.h"

class CVolumeInfo;

enum : ULONG {
  JE_TAKE_IN = 0,  // with a file entry
  JE_COLLECT = 1,
  JE_VERIFY = 2,
};

struct CJornalEntry {
  CFileEntry* Entry;
  ULONG Type;

  // The drive letter, a colon and the entry's name, NUL-terminated. False when the entry has no name, or its
  // volume is not in the table or has no drive letter.
  bool GetFullName(CVolumeInfo& volumes, WCHAR (&fullName)[zv::DIO_PATH_CHARS]) const;
};
