#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMenu>
#include <QToolTip>
#include <QWidget>

#include <gtest/gtest.h>

#include "controlpanel/qt/percent_bar.h"
#include "controlpanel/qt/qt_tray_shell.h"
#include "controlpanel/qt/tray_frames.h"
#include "controlpanel/status_view.h"
#include "ui/testsupport/qt/screenshot.h"

namespace {

using namespace zv;

TEST(TrayWidgets, DoubleClickRunsTheDefaultItemOrTheFirst) {
  QMenu menu;
  QAction* open = menu.addAction("Open &Control Panel");
  open->setObjectName(QString::number(ID_OPEN_CONTROL_PANEL));
  menu.addSeparator();
  QAction* exit = menu.addAction("E&xit");
  exit->setObjectName("1");
  std::vector<int> commands;
  cp::QtTrayShell shell(&menu, [&](int command) { commands.push_back(command); });

  shell.OnActivated(QSystemTrayIcon::DoubleClick);
  shell.OnActivated(QSystemTrayIcon::Trigger);  // a single click does nothing
  menu.setDefaultAction(exit);
  shell.OnActivated(QSystemTrayIcon::DoubleClick);
  EXPECT_EQ(commands, (std::vector<int>{ID_OPEN_CONTROL_PANEL, 1}));
}

TEST(TrayWidgets, WithoutANotificationAreaTheIconIsRefusedAndTriedAgainLater) {
  // The offscreen platform has no notification area.
  cp::QtTrayShell shell(nullptr, {});
  TrayIcon icon(shell);
  EXPECT_EQ(icon.Install(u"Zenvaro : Control Panel", 0), QSystemTrayIcon::isSystemTrayAvailable());
  icon.SetImage(5);
  EXPECT_EQ(icon.Installed(), QSystemTrayIcon::isSystemTrayAvailable());
}

TEST(TrayWidgets, BarTooltipIsItsPositionInPercent) {
  cp::PercentBar bar;
  bar.setRange(0, 100);
  bar.setValue(57);
  bar.resize(200, 20);
  bar.show();
  QHelpEvent help(QEvent::ToolTip, QPoint(10, 10), bar.mapToGlobal(QPoint(10, 10)));
  QApplication::sendEvent(&bar, &help);
  EXPECT_EQ(bar.ToolTipText(), "57%");
  EXPECT_EQ(QToolTip::text(), "57%");
  QToolTip::hideText();
}

TEST(TrayWidgets, FramesScreenshot) {
  QWidget strip;
  auto* layout = new QHBoxLayout(&strip);
  for (int frame = 0; frame <= TRAY_FRAME_CACHING_OFF; ++frame) {
    auto* label = new QLabel(&strip);
    label->setPixmap(cp::TrayFramePixmap(frame, 32));
    layout->addWidget(label);
  }
  strip.show();
  EXPECT_FALSE(zvtest::SaveScreenshot(strip, "controlpanel", "tray-frames", "0-to-17").empty());
}

}  // namespace
