// zenvaro-stat: the driver's read counters, as the demo shows them: reads served from the source and from
// the caches since Zenvar started. Exit code 1 when the driver does not answer, 2 for an unknown argument.
#include "common/driver_requests.h"
#include "common/tool_command_line.h"
#include "platform/base/zenvaro_root.h"
#include "platform/host/control_wire.h"

#include <cstdio>

namespace {

constexpr char USAGE[] =
    "usage: zenvaro-stat [--help]\n"
    "Prints the read counters of the driver Zenvar that answers on $ZENVARO_ROOT/run/zenvaro/zenvar.sock\n"
    "(ZENVARO_ROOT defaults to /): reads served from the source volumes and from the caches since it started.\n"
    "Exit code 0 when it answered, 1 when it did not, 2 for an unknown argument.\n";

}  // namespace

int main(int argc, char** argv) {
  if (const auto exitCode = zv::AnswerToolCommandLine(argc, argv, USAGE)) return *exitCode;
  zv::StatRequest stat;
  if (!stat.TryQuery(zv::DIO_NT_GET_STAT)) {
    std::fprintf(stderr, "Zenvar does not answer on its control socket %s (%s).\n", zv::ControlSocketPath().c_str(),
                 zv::ZenvaroRootNote().c_str());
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
