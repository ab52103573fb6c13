// Records the help topics a window would open, in place of the browser.
#pragma once

#include "ui/help_opener.h"

#include <string>
#include <utility>
#include <vector>

namespace zvtest {

class RecordingHelpOpener final : public zv::ui::HelpOpener {
 public:
  using Call = std::pair<std::u16string, std::u16string>;  // file, topic

  void Open(std::u16string_view file, std::u16string_view topic) override {
    calls.emplace_back(std::u16string(file), std::u16string(topic));
  }

  std::vector<Call> calls;
};

}  // namespace zvtest
