// exclude.ini in the data folder, read as the service reads it and replaced whole.
#pragma once

#include "controlpanel/exclude_list_dlg.h"

namespace zv {

class DataFolderExcludeList final : public ExcludeListFile {
 public:
  std::optional<std::vector<std::u16string>> ReadLines() override;
  bool Rewrite(const std::u16string& text) override;
  std::u16string Path() override;
};

}  // namespace zv
