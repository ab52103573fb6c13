// A virtual X server for tests that need a display, on a display number it picks itself, so that test runs
// beside each other never share one.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace zvtest {

// Xvfb's path on $PATH, or nullopt when it is not installed.
std::optional<std::string> FindXvfb();

class Xvfb {
 public:
  // The display the server holds once it takes connections, or "" when it did not start.
  std::string Start(const std::string& program);
  // Ends the server and waits (bounded) for it to go.
  void Stop();
  ~Xvfb() { Stop(); }

 private:
  pid_t m_pid = 0;
};

}  // namespace zvtest
