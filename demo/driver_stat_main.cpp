// zenvaro-stat: the driver's read counters, as the demo shows them: reads served from the source and from
// the caches since Zenvar started. Exit code 1 when the driver does not answer.
#include "common/driver_requests.h"

#include <cstdio>

int main() {
  zv::StatRequest stat;
  if (!stat.TryQuery(zv::DIO_NT_GET_STAT)) {
    std::fputs("Zenvar does not answer on its control socket.\n", stderr);
    return 1;
  }
  const zv::DioStat& s = stat.OutRecord;
  std::printf("source reads: %llu (%llu bytes)\n", static_cast<unsigned long long>(s.OrigReads),
              static_cast<unsigned long long>(s.OrigBytes));
  std::printf("cache reads:  %llu (%llu bytes)\n", static_cast<unsigned long long>(s.CacheReads),
              static_cast<unsigned long long>(s.CacheBytes));
  std::printf("split reads:  %llu (%llu bytes)\n", static_cast<unsigned long long>(s.SplitReads),
              static_cast<unsigned long long>(s.SplitBytes));
  std::printf("untracked:    %llu (%llu bytes)\n", static_cast<unsigned long long>(s.UntrackedReads),
              static_cast<unsigned long long>(s.UntrackedBytes));
  std::printf("periods without journal collection: %lu\n", static_cast<unsigned long>(s.Flags));
  return 0;
}
