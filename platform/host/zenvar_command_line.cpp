#include "platform/host/zenvar_command_line.h"

namespace zv {

ZenvarCommandLine ParseZenvarCommandLine(const std::vector<std::string>& arguments) {
  ZenvarCommandLine line;
  for (const std::string& argument : arguments) {
    if (argument == "--foreground" || argument == "-f") continue;
    if (argument == "--help" || argument == "-h") {
      line.action = ZenvarCommandLine::Action::Usage;
      continue;
    }
    line.action = ZenvarCommandLine::Action::Invalid;
    line.problem = "unknown argument \"" + argument + "\"";
    return line;
  }
  return line;
}

std::string ZenvarUsage() {
  return "usage: Zenvar [--foreground]\n"
         "Runs the driver on the volumes of $ZENVARO_ROOT/etc/zenvaro/volumes.conf, with a view of each volume\n"
         "that names one, and answers the control socket $ZENVARO_ROOT/run/zenvaro/zenvar.sock, until SIGTERM or\n"
         "SIGINT (Ctrl+C). ZENVARO_ROOT defaults to /.\n";
}

}  // namespace zv
