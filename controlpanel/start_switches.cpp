/*
 * Matches the whole command line against five fixed switches.
 */
#include "controlpanel/start_switches.h"

namespace zv {

namespace {

// Only ASCII A to Z in text is folded, so lowerSwitch must already be lower case.
bool EqualsIgnoringCase(std::u16string_view text, std::u16string_view lowerSwitch) {
  if (text.size() != lowerSwitch.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != lowerSwitch[i]) return false;
  }
  return true;
}

}  // namespace

// The five texts differ, so at most one flag is set: "-QUIT" sets Quit, while "-quit " with a
// trailing space sets none.
StartSwitches ParseStartSwitches(std::u16string_view commandLine) {
  StartSwitches result;
  result.EraseData = EqualsIgnoringCase(commandLine, u"-erasedata");
  result.InstallDriver = EqualsIgnoringCase(commandLine, u"-installdriver");
  result.Quit = EqualsIgnoringCase(commandLine, u"-quit");
  result.CheckReboot = EqualsIgnoringCase(commandLine, u"-checkreboot");
  result.ShowWindow = EqualsIgnoringCase(commandLine, u"-showwindow");
  return result;
}

}  // namespace zv
