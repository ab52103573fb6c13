// Opening the program's help at a topic, as the help commands and help links do.
#pragma once

#include <string_view>

namespace zv::ui {

class HelpOpener {
 public:
  virtual ~HelpOpener() = default;
  // Opens the help file (a name such as "Zenvaro.chm") at a topic ("::/faq/unmanaged_ram.html"; empty for
  // the contents).
  virtual void Open(std::u16string_view file, std::u16string_view topic) = 0;
};

// The help of the language in use as HTML in the user's browser, or the online help when that help is
// missing; the browser gets one address as one argument, never through a shell.
class BrowserHelpOpener final : public HelpOpener {
 public:
  void Open(std::u16string_view file, std::u16string_view topic) override;
};

}  // namespace zv::ui
