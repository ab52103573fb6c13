// One poster's wake-up for one posted message. The poster and the message each hold a reference and whoever
// lets go last frees it, so a poster that gave up waiting leaves the worker nothing freed to signal, and no
// poster is woken by another's message.
#pragma once

#include <atomic>

#include "platform/nt/sync_event.h"

class CPostCompletion {
 public:
  // Holds two references, the poster's and the message's; nullptr without memory.
  static CPostCompletion* Create();

  // The message's side, once it is handled or cannot be queued: wakes the poster, drops the message's reference.
  void Complete();
  // The poster's side: waits at most `timeoutMs` (passive level), then drops the poster's reference. True when
  // the message was completed in time.
  bool WaitAndDrop(ULONG timeoutMs);
  void Drop();

 private:
  CPostCompletion() = default;

  KEVENT m_done{};
  std::atomic<LONG> m_references{2};
};
