/*
 * Builds the full name of a slot's file by handing the entry's name, volume hint and serial to the
 * volume table, which writes into the caller's array.
 */
#include "driver/journal_entry.h"

#include "driver/trace_channel.h"
#include "driver/volume_info.h"

bool CJornalEntry::GetFullName(CVolumeInfo& volumes, WCHAR (&fullName)[zv::DIO_PATH_CHARS]) const {
  PUNICODE_STRING name = Entry->GetName();
  if (name == nullptr) {
    etrace.Write(TRACE_WARNING, "CJornalEntry:GetFullName: No name entry\n");
    return false;
  }
  // The room for the NUL limits names to 257 characters.
  UNICODE_STRING out{0, static_cast<USHORT>(sizeof fullName), fullName};
  // `out` starts empty with fullName as its storage, so no copy follows.
  return volumes.ResolveAccessName(&out, Entry->VolumeHint(), Entry->VolumeSerial(), name);
}
