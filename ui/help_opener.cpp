/*
 * Forwards the file and topic unchanged to the shared OpenHelp function.
 */
#include "ui/help_opener.h"

#include "common/web_link.h"

namespace zv::ui {

void BrowserHelpOpener::Open(std::u16string_view file, std::u16string_view topic) { OpenHelp(file, topic); }

}  // namespace zv::ui
