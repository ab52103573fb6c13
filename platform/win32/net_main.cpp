/*
 * Passes the words after the program's name to RunNetCommand.
 */
#include "platform/win32/net_command.h"

int main(int argc, char** argv) {
  return zv::win32::RunNetCommand(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
