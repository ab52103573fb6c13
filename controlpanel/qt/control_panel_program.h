// The program ZenvaroCP: the start over the real machine, the main window in its own message loop.
#pragma once

#include "controlpanel/program_start.h"

namespace zv {

// Makes the main window over the machine itself and runs its loop.
class QtMainWindowRunner final : public MainWindowRunner {
 public:
  int RunMainWindow(bool startHidden, HANDLE singleInstanceEvent) override;
};

// The whole program; needs a QApplication.
int RunControlPanelProgram(std::u16string_view commandLine);

}  // namespace zv
