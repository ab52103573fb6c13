// What a cache build takes from elsewhere, each behind a small interface so that tests can fake it: the tick
// count and sleep of its waits, the idle test and the shared build record.
#pragma once

#include "platform/base/win_types.h"

#include <cstdint>

namespace zv {

class IBuildClock {
 public:
  virtual ~IBuildClock() = default;
  // Milliseconds, wrapping after 49.7 days: compare only differences.
  virtual DWORD GetTickCount() = 0;
  virtual void Sleep(DWORD milliseconds) = 0;
};

// The platform's tick count and sleep.
IBuildClock& SystemBuildClock();

// The idle test of the service (CIdleDetection).
class IIdleDetection {
 public:
  virtual ~IIdleDetection() = default;
  // inputOnly: only the non-idle event and the user's input count.
  virtual bool IsMachineIdle(bool inputOnly) = 0;
};

// The setters of the shared cache-build record (CCacheBuilderStat).
class ICacheBuilderStat {
 public:
  virtual ~ICacheBuilderStat() = default;
  virtual void SetProgress(ULONG percent) = 0;
  // The slot that took the value, or -1.
  virtual int SetVolumeValue(ULONGLONG volumeId, ULONG value) = 0;
};

}  // namespace zv
