/*
 * Answers the speed check's questions about the machine through Qt, the C library and the current
 * user's settings, and keeps no state of its own between calls.
 */
#include "speedcheck/measure/qt/qt_measure_system.h"

#include "common/measures_log.h"
#include "common/program_folder.h"
#include "common/settings_store.h"
#include "platform/base/utf.h"
#include "platform/win32/shell_api.h"
#include "ui/qt/qt_text.h"

#include <QFileInfo>
#include <QGuiApplication>

#include <ctime>

namespace zv::measure {

namespace {

constexpr char16_t kSection[] = u"settings";
constexpr char16_t kLastPath[] = u"lastapppath";

}  // namespace

bool QtMeasureSystem::FileExists(const std::u16string& path) {
  return !path.empty() && QFileInfo(ui::ToQString(path)).exists();
}

bool QtMeasureSystem::CtrlHeld() {
  // Asks for the keys as they are at this moment; keyboardModifiers() would give their state as of
  // the last event handled.
  return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier);
}

std::u16string QtMeasureSystem::LocalTimeText() { return Utf8ToUtf16(LongDateTimeText(std::time(nullptr))); }

std::u16string QtMeasureSystem::LastApplicationPath() {
  return CSettingsStore::CurrentUser().GetString(kSection, kLastPath, u"");
}

void QtMeasureSystem::StoreLastApplicationPath(const std::u16string& path) {
  CSettingsStore::CurrentUser().SetString(kSection, kLastPath, path.c_str());
}

void QtMeasureSystem::StartUsagelens(const std::u16string& argument) {
  // The name is joined without a separator, so the folder has to end in one; with no folder the
  // bare name is started.
  win32::StartProgram({Utf16ToUtf8(ProgramFolder().value_or(u"")) + "Usagelens", Utf16ToUtf8(argument)});
}

}  // namespace zv::measure
