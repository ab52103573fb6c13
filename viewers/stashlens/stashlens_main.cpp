// Stashlens, the cache content viewer: the entries of one cache file, named by the command line, and the
// commands that check, copy out, mark, empty and exclude them.
#include "viewers/frame/command_line.h"
#include "viewers/frame/qt/viewer_main.h"
#include "viewers/stashlens/qt/stashlens_window.h"
#include "viewers/stashlens/stashlens_ids.h"

int main(int argc, char** argv) {
  using namespace zv;
  // The whole command-line tail is the path, as it is (never cut: a cut path would name another file).
  const std::u16string path = viewers::CommandLineTail(viewers::ProgramArguments(argc, argv));
  viewers::ViewerProgram program;
  program.languageLibrary = u"\\StashlensRC.dll";
  program.accelerators = StashlensAccelerators();
  program.selectAllCommand = ID_SELECT_ALL;
  program.makeView = [&](viewers::FrameWindow& window) -> std::unique_ptr<viewers::ListViewHandler> {
    return std::make_unique<StashlensWindowView>(window, path);
  };
  return viewers::RunViewer(argc, argv, program);
}
