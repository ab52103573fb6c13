// The processes started in the last few seconds, as the change journal reads them: a fixed number of slots,
// each holding a process id or 0. Slots change in other threads without a lock; a reader may see one in the
// middle of its update.
#pragma once

#include "platform/base/win_types.h"

class CKeptProcesses {
 public:
  virtual ~CKeptProcesses() = default;
  virtual ULONG SlotCount() const = 0;
  virtual ULONG ProcessIdOfSlot(ULONG slot) const = 0;
};
