/*
 * Judges by the flags of the file's volume parameter block and its real device, without sending a
 * request; a null file or block counts as no media.
 */
#include "driver/media_test.h"

#include "driver/trace_channel.h"

BOOLEAN IsMediaPresentForFile(PFILE_OBJECT file) {
  PVPB vpb = file != nullptr ? file->Vpb : nullptr;
  if (vpb != nullptr && (vpb->Flags & VPB_MOUNTED) && vpb->RealDevice != nullptr &&
      !(vpb->Flags & VPB_REMOVE_PENDING) && !(vpb->RealDevice->Flags & DO_VERIFY_VOLUME)) {
    return TRUE;
  }
  etrace.Write(TRACE_INFORMATION, "IsMediaPresentForFile: No media for file object\n");
  return FALSE;
}
