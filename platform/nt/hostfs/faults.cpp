/*
 * Keeps a list of armed faults behind one mutex; Next counts each call against those of its
 * operation and reports a due fault once.
 */
#include "platform/nt/hostfs/faults.h"

namespace zvnt::hostfs {

void Faults::Inject(FaultOp op, ULONG nth, NTSTATUS status, ULONG maxBytes) {
  std::lock_guard<std::mutex> g(m_lock);
  m_armed.push_back({op, nth == 0 ? 1 : nth, status, maxBytes});
}

void Faults::Clear() {
  std::lock_guard<std::mutex> g(m_lock);
  m_armed.clear();
}

Faults::Decision Faults::Next(FaultOp op) {
  std::lock_guard<std::mutex> g(m_lock);
  Decision decision;
  for (auto it = m_armed.begin(); it != m_armed.end();) {
    // Other operations stop at the first test, so their countdown is untouched; with nth 2, the
    // first call leaves 1 and the second fires.
    if (it->op != op || --it->countdown != 0) {
      ++it;
      continue;
    }
    if (NT_SUCCESS(it->status)) {
      decision.limit = true;
      decision.maxBytes = it->maxBytes;
    } else {
      decision.fail = true;
      decision.status = it->status;
    }
    it = m_armed.erase(it);
  }
  return decision;
}

}  // namespace zvnt::hostfs
