#include "testsupport/display_env.h"

#include "platform/win32/input_api.h"

#include <optional>

namespace zvtest {

// The platform keeps its connection: dropped here, the next call connects to the display of the moment.
DisplayEnv::DisplayEnv(const std::string& display)
    : m_display("DISPLAY", display.empty() ? std::nullopt : std::optional<std::string>(display)) {
  zv::win32::ResetDisplayConnection();
}

DisplayEnv::~DisplayEnv() { zv::win32::ResetDisplayConnection(); }

}  // namespace zvtest
