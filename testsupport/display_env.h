// $DISPLAY as the test sets it, for the life of this object: the display the platform may reach is the test's
// choice, never the machine's.
#pragma once

#include "testsupport/scoped_env.h"

#include <string>

namespace zvtest {

class DisplayEnv {
 public:
  // An empty display unsets $DISPLAY.
  explicit DisplayEnv(const std::string& display);
  ~DisplayEnv();
  DisplayEnv(const DisplayEnv&) = delete;
  DisplayEnv& operator=(const DisplayEnv&) = delete;

 private:
  ScopedEnv m_display;
};

}  // namespace zvtest
