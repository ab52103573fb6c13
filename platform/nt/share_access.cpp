/*
 * Decides whether a new open can coexist with those already counted for a file. The check records
 * the request as bits on the file object, and removal later subtracts those same bits, so they
 * must stay unchanged in between. Callers must serialize access to the counters, as nothing here
 * locks.
 */
#include "platform/nt/share_access.h"

#include "platform/nt/file_information.h"

NTSTATUS IoCheckShareAccess(ACCESS_MASK desiredAccess, ULONG desiredShareAccess, PFILE_OBJECT file,
                            PSHARE_ACCESS shareAccess, BOOLEAN update) {
  file->ReadAccess = (desiredAccess & (FILE_EXECUTE | FILE_READ_DATA)) != 0;
  file->WriteAccess = (desiredAccess & (FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  file->DeleteAccess = (desiredAccess & DELETE) != 0;
  if (!file->ReadAccess && !file->WriteAccess && !file->DeleteAccess) return STATUS_SUCCESS;  // attributes only
  file->SharedRead = (desiredShareAccess & FILE_SHARE_READ) != 0;
  file->SharedWrite = (desiredShareAccess & FILE_SHARE_WRITE) != 0;
  file->SharedDelete = (desiredShareAccess & FILE_SHARE_DELETE) != 0;

  const PSHARE_ACCESS s = shareAccess;
  // A share count below OpenCount means that some counted open does not share that access. With
  // two opens of which one shares reading, 1 < 2 refuses a new reader. The Readers, Writers and
  // Deleters tests ask the reverse: whether the new open tolerates what the others already do.
  if ((file->ReadAccess && s->SharedRead < s->OpenCount) || (file->WriteAccess && s->SharedWrite < s->OpenCount) ||
      (file->DeleteAccess && s->SharedDelete < s->OpenCount) || (s->Readers != 0 && !file->SharedRead) ||
      (s->Writers != 0 && !file->SharedWrite) || (s->Deleters != 0 && !file->SharedDelete)) {
    return STATUS_SHARING_VIOLATION;
  }
  if (update) {
    ++s->OpenCount;
    s->Readers += file->ReadAccess;
    s->Writers += file->WriteAccess;
    s->Deleters += file->DeleteAccess;
    s->SharedRead += file->SharedRead;
    s->SharedWrite += file->SharedWrite;
    s->SharedDelete += file->SharedDelete;
  }
  return STATUS_SUCCESS;
}

void IoRemoveShareAccess(PFILE_OBJECT file, PSHARE_ACCESS shareAccess) {
  // Opens for attributes only were never counted, so there is nothing to take out.
  if (!file->ReadAccess && !file->WriteAccess && !file->DeleteAccess) return;
  const PSHARE_ACCESS s = shareAccess;
  --s->OpenCount;
  s->Readers -= file->ReadAccess;
  s->Writers -= file->WriteAccess;
  s->Deleters -= file->DeleteAccess;
  s->SharedRead -= file->SharedRead;
  s->SharedWrite -= file->SharedWrite;
  s->SharedDelete -= file->SharedDelete;
}
