// Usagelens, the statistics viewer: which files each application read, the share of them the caches hold,
// and the applications' priorities.
#include "common/data_folder.h"
#include "platform/win32/module_api.h"
#include "viewers/frame/command_line.h"
#include "viewers/frame/frame_ids.h"
#include "viewers/frame/qt/viewer_main.h"
#include "viewers/usagelens/cached_files.h"
#include "viewers/usagelens/stat_database_reader.h"
#include "viewers/usagelens/usagelens_view.h"

int main(int argc, char** argv) {
  using namespace zv;
  // The view made below refers to these two objects while it lives, so they stay in main until
  // RunViewer returns.
  usagelens::StatDatabaseOpener statistics;
  // Handed over as a function, so main itself does not read the names from the driver.
  usagelens::CachedFiles cached(usagelens::ReadCachedNamesFromDriver);
  const std::vector<std::u16string> arguments = viewers::ProgramArguments(argc, argv);
  viewers::ViewerProgram program;
  program.languageLibrary = u"\\UsagelensRC.dll";
  program.accelerators = viewers::SharedAccelerators(viewers::ID_EDIT_SELECT_ALL);
  program.selectAllCommand = viewers::ID_EDIT_SELECT_ALL;
  // A factory rather than a finished view, since the frame and the poster belong to a window that
  // does not exist yet. It captures main's locals by reference, which holds because RunViewer uses
  // it before main ends.
  program.makeView = [&](viewers::FrameWindow& window) -> std::unique_ptr<viewers::ListViewHandler> {
    return std::make_unique<usagelens::CUsagelensView>(
        usagelens::UsagelensPorts{window.Frame(), statistics, cached, window.Poster(), arguments,
                                  DataFilePath("application.ini"), win32::ProgramFilePath()});
  };
  return viewers::RunViewer(argc, argv, program);
}
