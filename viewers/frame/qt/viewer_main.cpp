/*
 * Installs the built-in resources before the language pack is loaded, then makes the window and
 * its view and runs the event loop.
 */
#include "viewers/frame/qt/viewer_main.h"

#include "common/language_packs.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"

#include <QApplication>

namespace zv::viewers {

int RunViewer(int argc, char** argv, const ViewerProgram& program) {
  win32::SetProgramResources(BuiltInResourceText());
  QApplication application(argc, argv);
  LoadLanguageResources(program.languageLibrary);
  FrameWindow window(program.accelerators, program.selectAllCommand);
  std::unique_ptr<ListViewHandler> view = program.makeView(window);
  if (!view) return 0;
  window.Create(*view);
  window.show();
  const int result = application.exec();
  // The view is declared after the window and dies first, so the frame lets go of it here.
  window.Frame().Destroy();
  return result;
}

}  // namespace zv::viewers
