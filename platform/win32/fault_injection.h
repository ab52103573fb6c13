// Injected failures for the file and memory functions, so that failure paths can be tested. Faults are
// process-wide and armed for the Nth call from now (1 = the next call).
#pragma once

#include "platform/base/win_types.h"

namespace zv::win32 {

enum class FaultOp { Read, Write, Alloc, Flush };

// The Nth call fails with the error and transfers nothing.
void InjectFailure(FaultOp op, unsigned nth, DWORD error);
// The Nth write transfers `bytes` bytes, then fails with the error (a disk that fills up mid-write).
void InjectFailureAfter(FaultOp op, unsigned nth, DWORD bytes, DWORD error);
// The Nth call transfers at most `bytes` bytes and reports success.
void InjectShortTransfer(FaultOp op, unsigned nth, DWORD bytes);
// Calls of op since the last ClearFaults.
unsigned CallCount(FaultOp op);
void ClearFaults();

struct FaultDecision {
  bool fail = false;
  DWORD error = 0;
  bool limit = false;
  DWORD limitBytes = 0;
};
// Counts one call of op and says what to do with it; the platform's functions call this.
FaultDecision NextFault(FaultOp op);

// Clears every fault when it goes out of scope.
class FaultScope {
 public:
  FaultScope() { ClearFaults(); }
  ~FaultScope() { ClearFaults(); }
  FaultScope(const FaultScope&) = delete;
  FaultScope& operator=(const FaultScope&) = delete;
};

}  // namespace zv::win32
