/*
 * Checks the tray icon against a fake shell that logs each call and can refuse to add the icon.
 * The icon remembers whether it is installed and which image it shows, so it makes only the shell
 * calls that change something, and it tries again after a refusal.
 */
#include "controlpanel/tray_icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace zv;

struct RecordingShell : TrayShell {
  bool accepts = true;
  std::vector<std::string> calls;
  std::u16string tooltip;
  bool AddIcon(std::u16string_view text, int image) override {
    calls.push_back("add " + std::to_string(image));
    tooltip = text;
    return accepts;
  }
  bool ModifyIcon(int image) override {
    calls.push_back("modify " + std::to_string(image));
    return true;
  }
  bool DeleteIcon() override {
    calls.push_back("delete");
    return true;
  }
};

TEST(TrayIcon, SameImageTwiceCallsTheShellOnceAndARefusedIconIsAddedLater) {
  RecordingShell shell;
  shell.accepts = false;
  {
    TrayIcon icon(shell);
    EXPECT_FALSE(icon.Install(u"Zenvaro : Control Panel", 0));
    icon.SetImage(3);  // still no notification area
    shell.accepts = true;
    icon.SetImage(3);
    icon.SetImage(4);
    icon.SetImage(4);
    EXPECT_TRUE(icon.Installed());
  }
  // The inner block has ended, so the destructor's delete is in the log. The second request for
  // image 4 left no entry.
  const std::vector<std::string> expected = {"add 0", "add 0", "modify 3", "add 3", "modify 4", "delete"};
  EXPECT_EQ(shell.calls, expected);
}

TEST(TrayIcon, TooltipIsCutToItsFieldAndRemovalHappensOnce) {
  RecordingShell shell;
  // Declared after the shell it refers to, so it is destroyed first.
  TrayIcon icon(shell);
  icon.Install(std::u16string(100, u'x'), 0);
  EXPECT_EQ(shell.tooltip.size(), TRAY_TOOLTIP_CHARS);
  EXPECT_TRUE(icon.Remove());
  EXPECT_FALSE(icon.Remove());
  EXPECT_EQ(shell.calls.back(), "delete");
  EXPECT_EQ(std::count(shell.calls.begin(), shell.calls.end(), "delete"), 1);
}

TEST(TrayIcon, DoubleClickCommandAndBarTooltip) {
  // The second argument is a position in the list of commands, and an empty list gives 0.
  EXPECT_EQ(TrayDefaultCommand({ID_OPEN_CONTROL_PANEL, 1}, 0), ID_OPEN_CONTROL_PANEL);
  EXPECT_EQ(TrayDefaultCommand({ID_OPEN_CONTROL_PANEL, 1}, 1), 1);
  EXPECT_EQ(TrayDefaultCommand({}, 0), 0);
  EXPECT_EQ(PercentText(57), u"57%");
}

}  // namespace
