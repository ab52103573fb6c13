// Zenvar's command line. It always runs in the foreground (a service manager or a terminal keeps it);
// its private root comes from ZENVARO_ROOT.
//
//   Zenvar [--foreground]     run until SIGTERM or SIGINT
//   Zenvar --help             print the usage
#pragma once

#include <string>
#include <vector>

namespace zv {

struct ZenvarCommandLine {
  enum class Action { Run, Usage, Invalid };
  Action action = Action::Run;
  std::string problem;  // Invalid: what was wrong
};

ZenvarCommandLine ParseZenvarCommandLine(const std::vector<std::string>& arguments);
std::string ZenvarUsage();

}  // namespace zv
