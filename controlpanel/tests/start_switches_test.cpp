/*
 * Checks the parsing of the start command line against a table: a known switch sets its one flag
 * in any letter case, and other text leaves the flags at their defaults.
 */
#include "controlpanel/start_switches.h"

#include <gtest/gtest.h>

namespace {

using zv::StartSwitches;

TEST(StartSwitches, OnlyTheWholeCommandLineWithoutRegardToCaseIsASwitch) {
  const struct {
    const char16_t* commandLine;
    // Designated initializers name one flag and leave the rest at their defaults, so the
    // comparison also catches an extra flag being set.
    StartSwitches expected;
  } cases[] = {
      {u"", {}},
      {u"-erasedata", {.EraseData = true}},
      {u"-ERASEDATA", {.EraseData = true}},
      {u"-installdriver", {.InstallDriver = true}},
      {u"-InstallDriver", {.InstallDriver = true}},
      {u"-quit", {.Quit = true}},
      {u"-QUIT", {.Quit = true}},
      {u"-Quit", {.Quit = true}},
      {u"-checkreboot", {.CheckReboot = true}},
      {u"-showwindow", {.ShowWindow = true}},
      {u"-sHoWwInDoW", {.ShowWindow = true}},
      // Anything more than the switch is a normal start.
      {u"-quit now", {}},
      {u"-quit ", {}},
      {u" -quit", {}},
      {u"-showwindow -quit", {}},
      {u"/quit", {}},
      {u"quit", {}},
      {u"-qui", {}},
      {u"-quitt", {}},
      {u"-unknown", {}},
      // Only ASCII letters fold: a lookalike with a dotless i is no switch.
      {u"-qu\u0131t", {}},
      {u"-QU\u0130T", {}},
  };
  for (const auto& c : cases) {
    // Narrows each UTF-16 unit to a char, for the trace label only: U+0131 loses its high byte and
    // shows as 1.
    SCOPED_TRACE(std::string(c.commandLine, c.commandLine + std::char_traits<char16_t>::length(c.commandLine)));
    EXPECT_EQ(zv::ParseStartSwitches(c.commandLine), c.expected);
  }
}

}  // namespace
