/*
 * Sets up an FCB's advanced header and keeps its fast-I/O hint in step with the byte-range locks.
 */
#include "platform/nt/hostfs/fcb.h"

namespace zvnt::hostfs {

namespace {
constexpr CSHORT kFcbNodeType = 0x0702;
}

Fcb::Fcb(bool file) : FSRTL_ADVANCED_FCB_HEADER{} {
  NodeTypeCode = kFcbNodeType;
  NodeByteSize = sizeof(FSRTL_ADVANCED_FCB_HEADER);
  ExInitializeFastMutex(&HeaderMutex);
  if (file) {
    FsRtlSetupAdvancedHeader(this, &HeaderMutex);
    IsFastIoPossible = FastIoIsPossible;
  } else {
    // Outside the full setup the list head still has to be a valid empty list.
    InitializeListHead(&FilterContexts);
  }
}

void Fcb::NoteLocksChanged() {
  IsFastIoPossible = static_cast<UCHAR>(Locks.Empty() ? FastIoIsPossible : FastIoIsQuestionable);
}

}  // namespace zvnt::hostfs
