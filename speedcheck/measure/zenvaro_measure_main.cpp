// ZenvaroMeasure, the speed check: how long an application takes to start with the caches off and on.
#include "common/language_packs.h"
#include "common/program_folder.h"
#include "platform/base/utf.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "speedcheck/launch/qt/timed_launch_window.h"
#include "speedcheck/measure/measure_program.h"
#include "speedcheck/measure/qt/measure_window.h"
#include "speedcheck/measure/qt/qt_measure_system.h"
#include "speedcheck/measure/zenvar_measure_driver.h"

#include <QApplication>

int main(int argc, char** argv) {
  using namespace zv;
  using namespace zv::measure;
  win32::SetProgramResources(BuiltInResourceText());
  // Has to exist before the window, as Qt allows no widget without it.
  QApplication application(argc, argv);
  LoadLanguageResources(u"\\ZenvaroMeasureRC.dll");
  // Declared before the window that uses them, so they are destroyed after it.
  ZenvarMeasureDriver driver;
  QtMeasureSystem system;
  MeasureWindow window(
      driver, system, [](QWidget* parent) { return MakeTimedLaunchDialog(parent); },
      Utf16ToUtf8(ProgramFolder().value_or(u"")));
  // The window is opened here but handles no input until exec runs inside RunMeasureProgram.
  window.Open();
  MachineBusyMark busy;
  // The steps are passed as functions because RunMeasureProgram sets their order: mark busy, stop
  // the service, run the loop, start the service, clear the mark. The loop's result becomes the
  // exit code.
  return RunMeasureProgram({[&busy] { busy.Set(); }, [&busy] { busy.Clear(); }, StopInstalledCacheService,
                            StartInstalledCacheService, [&application] { return application.exec(); }});
}
