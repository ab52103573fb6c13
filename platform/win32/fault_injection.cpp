/*
 * Keeps a call counter and a list of armed faults for each operation, in one process-wide object
 * behind a mutex. The Inject functions build a decision and Arm stores it; NextFault counts a call
 * and hands out the decision due for it.
 */
#include "platform/win32/fault_injection.h"

#include <array>
#include <mutex>
#include <vector>

namespace zv::win32 {

namespace {

struct Armed {
  unsigned atCall;  // absolute call number
  FaultDecision decision;
};

struct OpState {
  unsigned calls = 0;
  std::vector<Armed> armed;
};

struct Faults {
  std::mutex mutex;
  std::array<OpState, 4> ops;
};

Faults& TheFaults() {
  static Faults faults;
  return faults;
}

void Arm(FaultOp op, unsigned nth, FaultDecision decision) {
  // Calls count from 1, so 0 could never come due and is ignored.
  if (nth == 0) return;
  Faults& f = TheFaults();
  std::lock_guard lock(f.mutex);
  OpState& s = f.ops[static_cast<size_t>(op)];
  // Makes the relative number absolute: after 5 calls, nth = 2 arms call 7.
  s.armed.push_back({s.calls + nth, decision});
}

}  // namespace

void InjectFailure(FaultOp op, unsigned nth, DWORD error) {
  FaultDecision d;
  d.fail = true;
  d.error = error;
  Arm(op, nth, d);
}

void InjectFailureAfter(FaultOp op, unsigned nth, DWORD bytes, DWORD error) {
  FaultDecision d;
  // Both flags together mean a partial transfer followed by the error.
  d.fail = d.limit = true;
  d.error = error;
  d.limitBytes = bytes;
  Arm(op, nth, d);
}

void InjectShortTransfer(FaultOp op, unsigned nth, DWORD bytes) {
  FaultDecision d;
  d.limit = true;
  d.limitBytes = bytes;
  Arm(op, nth, d);
}

unsigned CallCount(FaultOp op) {
  Faults& f = TheFaults();
  std::lock_guard lock(f.mutex);
  return f.ops[static_cast<size_t>(op)].calls;
}

void ClearFaults() {
  Faults& f = TheFaults();
  std::lock_guard lock(f.mutex);
  // Resets the counters along with the armed faults.
  for (auto& s : f.ops) s = OpState{};
}

FaultDecision NextFault(FaultOp op) {
  Faults& f = TheFaults();
  std::lock_guard lock(f.mutex);
  OpState& s = f.ops[static_cast<size_t>(op)];
  ++s.calls;
  for (auto it = s.armed.begin(); it != s.armed.end(); ++it) {
    if (it->atCall == s.calls) {
      FaultDecision d = it->decision;
      // Each fault fires once. The decision is copied first because erasing invalidates the
      // iterator.
      s.armed.erase(it);
      return d;
    }
  }
  return {};
}

}  // namespace zv::win32
