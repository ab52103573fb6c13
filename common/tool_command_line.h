// The command line of a small tool that takes no argument but --help: --help (or -h) prints the usage on
// standard output, any other argument prints it on standard error, and the tool does nothing else.
#pragma once

#include <optional>

namespace zv {

// nullopt when the tool goes on with its work; else the exit code it leaves with, after the usage:
// 0 for --help, 2 for anything else.
std::optional<int> AnswerToolCommandLine(int argc, char** argv, const char* usage);

}  // namespace zv
