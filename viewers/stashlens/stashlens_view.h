// What the cache content viewer's presenter needs of its window: the list, the exclude-rule dialog and the
// start of the statistics viewer.
#pragma once

#include "viewers/stashlens/cache_rows.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zv {

class StashlensList {
 public:
  virtual ~StashlensList() = default;
  // Replaces every row, in this order.
  virtual void ShowRows(const std::vector<CacheRow>& rows) = 0;
  virtual void SetStatus(std::size_t row, const std::u16string& text) = 0;
  // Positions of the selected rows, in list order.
  virtual std::vector<std::size_t> SelectedRows() const = 0;
};

class ExcludeDialogPort {
 public:
  virtual ~ExcludeDialogPort() = default;
  // The rule as the user edited it; nullopt when cancelled.
  virtual std::optional<std::u16string> EditRule(const std::u16string& rule) = 0;
};

class ProgramStarter {
 public:
  virtual ~ProgramStarter() = default;
  // Starts the statistics viewer from this program's folder with one argument.
  virtual void StartStatisticsViewer(const std::u16string& argument) = 0;
};

}  // namespace zv
