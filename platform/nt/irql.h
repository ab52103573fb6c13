// The processor level of the calling thread. Every thread starts at PASSIVE_LEVEL; the model keeps the level
// per thread and stops the system when code runs at a level it may not run at.
#pragma once

#include "platform/nt/kernel_types.h"

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql);
void KeLowerIrql(KIRQL newIrql);
KIRQL KeRaiseIrqlToDpcLevel();

namespace zvnt {

// Stops the system with IRQL_NOT_LESS_OR_EQUAL when the thread runs above `highest`.
void AssertIrqlAtMost(KIRQL highest, const char* what);

// Runs a scope at a given level (tests, DPC and worker threads).
class ScopedIrql {
 public:
  explicit ScopedIrql(KIRQL level);
  ~ScopedIrql();
  ScopedIrql(const ScopedIrql&) = delete;
  ScopedIrql& operator=(const ScopedIrql&) = delete;

 private:
  KIRQL m_old;
};

}  // namespace zvnt

// Marks code that may only run below DISPATCH_LEVEL.
#define PAGED_CODE() ::zvnt::AssertIrqlAtMost(APC_LEVEL, __func__)
