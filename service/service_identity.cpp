/*
 * Writes the usage text and flushes stdout before it returns.
 */
#include "service/service_identity.h"

#include <cstdio>

namespace zv {

void WriteServiceUsage() {
  std::fputs(kServiceUsage, stdout);
  std::fflush(stdout);
}

}  // namespace zv
