// Screenshots of windows for people to look at: <build dir>/screenshots/<program>/<window>-<state>.png.
#pragma once

#include <string>

class QWidget;

namespace zvtest {

// Grabs the widget as it paints now and returns the file written; an empty string when it could not be
// written.
std::string SaveScreenshot(QWidget& widget, const std::string& program, const std::string& window,
                           const std::string& state);

}  // namespace zvtest
