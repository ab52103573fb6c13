/*
 * Connects the cache list view to its Qt dialogs, the caching switch, the viewer start and
 * standard output.
 */
#include "viewers/stashlens/qt/stashlens_window.h"

#include "platform/base/utf.h"
#include "platform/win32/module_api.h"
#include "ui/qt/qt_text.h"

#include <QProcess>

#include <cstdio>

namespace zv {

void QtProgramStarter::StartStatisticsViewer(const std::u16string& argument) {
  const std::string self = win32::ProgramFilePath();
  // Keeps the trailing slash; a path without one gives an empty folder and so a bare program name.
  const std::string folder = self.substr(0, self.rfind('/') + 1);
  QProcess::startDetached(QString::fromStdString(folder + "Usagelens"), {ui::ToQString(argument)});
}

// m_view takes the other members as its ports, so it must stay declared after them.
StashlensWindowView::StashlensWindowView(viewers::FrameWindow& window, std::u16string cachePath)
    : m_files(&window),
      m_exclude(&window),
      m_view(std::move(cachePath), {window.Frame(), m_files, m_caching, m_exclude, m_programs,
                                    [](const std::u16string& line) {
                                      std::fputs(Utf16ToUtf8(line).c_str(), stdout);
                                      // Flushed per line so that a redirected output also gets
                                      // each line at once.
                                      std::fflush(stdout);
                                    }}) {}

}  // namespace zv
