// The start-up of a viewer program: its own English resources or the language pack's, the frame window with
// the program's list view, and the event loop until the frame closes.
#pragma once

#include "viewers/frame/qt/frame_window.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::viewers {

struct ViewerProgram {
  std::u16string languageLibrary;  // with its leading backslash, e.g. "\UsagelensRC.dll"
  std::vector<Accelerator> accelerators;
  UINT selectAllCommand = 0;
  // Makes the program's list view over the frame window; called once the window exists.
  std::function<std::unique_ptr<ListViewHandler>(FrameWindow& window)> makeView;
};

// Runs the program; the event loop's result is its exit code (0 when the window cannot be made).
int RunViewer(int argc, char** argv, const ViewerProgram& program);

}  // namespace zv::viewers
