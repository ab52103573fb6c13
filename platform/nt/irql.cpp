/*
 * Keeps the processor level in a thread-local value. KeRaiseIrql accepts only the same or a higher
 * level and KeLowerIrql the same or a lower one; a step the wrong way stops the system.
 */
#include "platform/nt/irql.h"

#include <cstdio>

#include "platform/nt/bugcheck.h"

namespace {
thread_local KIRQL t_irql = PASSIVE_LEVEL;
}

KIRQL KeGetCurrentIrql() { return t_irql; }

void KeRaiseIrql(KIRQL newIrql, PKIRQL oldIrql) {
  if (newIrql < t_irql) KeBugCheckEx(IRQL_NOT_GREATER_OR_EQUAL, t_irql, newIrql, 0, 0);
  *oldIrql = t_irql;
  t_irql = newIrql;
}

void KeLowerIrql(KIRQL newIrql) {
  if (newIrql > t_irql) KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, t_irql, newIrql, 0, 0);
  t_irql = newIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

namespace zvnt {

void AssertIrqlAtMost(KIRQL highest, const char* what) {
  if (t_irql <= highest) return;
  std::fprintf(stderr, "%s called at IRQL %u (highest allowed %u)\n", what, t_irql, highest);
  KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, t_irql, highest, 0, reinterpret_cast<ULONG_PTR>(what));
}

// Sets the level without those direction checks, so a scope may also run lower than its
// surroundings.
ScopedIrql::ScopedIrql(KIRQL level) : m_old(t_irql) { t_irql = level; }
ScopedIrql::~ScopedIrql() { t_irql = m_old; }

}  // namespace zvnt
