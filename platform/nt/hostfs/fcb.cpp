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
    // hostfs grants no byte-range locks, so nothing ever stands in the way of a fast read of a file.
    IsFastIoPossible = FastIoIsPossible;
  } else {
    InitializeListHead(&FilterContexts);
  }
}

}  // namespace zvnt::hostfs
