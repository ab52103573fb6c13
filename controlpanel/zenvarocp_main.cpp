// ZenvaroCP, the control panel: its tray icon and main window, and the switches that stop caching, erase the
// data and register the driver.
#include <QApplication>

#include "controlpanel/qt/control_panel_program.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "viewers/frame/command_line.h"

int main(int argc, char** argv) {
  zv::win32::SetProgramResources(zv::BuiltInResourceText());
  QApplication application(argc, argv);
  // The window hides to the tray: closing it does not end the program.
  QApplication::setQuitOnLastWindowClosed(false);
  const std::u16string commandLine = zv::viewers::CommandLineTail(zv::viewers::ProgramArguments(argc, argv));
  return zv::RunControlPanelProgram(commandLine);
}
