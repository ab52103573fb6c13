// The statistics database "filestat.dat" as the viewer reads it: the service's database class in reader mode
// (no upgrade, no iteration), each query under its named mutex and in one transaction. Nothing is written.
#pragma once

#include "viewers/usagelens/statistics_reader.h"

namespace zv::usagelens {

class StatDatabaseOpener final : public StatisticsOpener {
 public:
  std::unique_ptr<StatisticsReader> Open() override;
};

}  // namespace zv::usagelens
