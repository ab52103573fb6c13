// Injected read and write faults of one volume.
#pragma once

#include <mutex>
#include <vector>

#include "platform/nt/hostfs/hostfs.h"

namespace zvnt::hostfs {

class Faults {
 public:
  struct Decision {
    bool fail = false;
    NTSTATUS status = STATUS_SUCCESS;
    bool limit = false;
    ULONG maxBytes = 0;
  };

  void Inject(FaultOp op, ULONG nth, NTSTATUS status, ULONG maxBytes);
  void Clear();
  // Counts one transfer of `op` and says what to do with it.
  Decision Next(FaultOp op);

 private:
  struct Armed {
    FaultOp op;
    ULONG countdown;
    NTSTATUS status;
    ULONG maxBytes;
  };
  std::mutex m_lock;
  std::vector<Armed> m_armed;
};

}  // namespace zvnt::hostfs
