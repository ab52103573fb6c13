// The main window's cache and device commands with their Qt dialogs.
#pragma once

#include <memory>

#include "controlpanel/main_window_commands.h"

class QWidget;

namespace zv {

// Dialogs open modally over `mainWindow`.
std::unique_ptr<MainWindowCommands> MakeQtMainWindowCommands(QWidget* mainWindow, MainCommandLinks links);

}  // namespace zv
