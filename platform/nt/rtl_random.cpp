#include "platform/nt/rtl_random.h"

ULONG RtlRandom(PULONG seed) {
  // A linear congruential step; its upper 31 bits are the number, the low bits cycle too quickly to use.
  *seed = *seed * 1103515245u + 12345u;
  return *seed >> 1;
}
