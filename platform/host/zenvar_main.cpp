// Zenvar: the driver's daemon. See zenvar_daemon.h for what it does and zenvar_command_line.h for how it is run.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/control_wire.h"
#include "platform/host/stop_signals.h"
#include "platform/host/zenvar_command_line.h"
#include "platform/host/zenvar_daemon.h"

int main(int argc, char** argv) {
  const zv::ZenvarCommandLine line = zv::ParseZenvarCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (line.action == zv::ZenvarCommandLine::Action::Usage) {
    std::fputs(zv::ZenvarUsage().c_str(), stdout);
    return 0;
  }
  if (line.action == zv::ZenvarCommandLine::Action::Invalid) {
    std::fprintf(stderr, "Zenvar: %s\n%s", line.problem.c_str(), zv::ZenvarUsage().c_str());
    return 2;
  }

  std::signal(SIGPIPE, SIG_IGN);
  zv::StopSignals stopSignals;  // before any thread starts, so that every thread has them blocked
  zv::ZenvarDaemon daemon;
  std::string error;
  if (!daemon.Start(&error)) {
    std::fprintf(stderr, "Zenvar: %s\n", error.c_str());
    std::fflush(stderr);
    std::_Exit(1);  // the kernel model's threads run on; static objects must not go under them
  }
  std::printf("Zenvar runs (pid %d).\n", static_cast<int>(::getpid()));
  for (const std::string& view : daemon.Views()) std::printf("  view: %s\n", view.c_str());
  std::printf("  control socket: %s\n", zv::ControlSocketPath().c_str());
  std::printf("Stop it with Ctrl+C or SIGTERM.\n");
  std::fflush(stdout);

  while (stopSignals.Wait(1000) == 0) {
  }
  std::printf("Zenvar stops.\n");
  std::fflush(stdout);
  const bool clean = daemon.Stop();
  std::fflush(stdout);
  std::_Exit(clean ? 0 : 1);
}
