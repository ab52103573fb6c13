// A program run to its end with the test's environment, what it printed on standard output and standard
// error kept apart.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace zvtest {

struct ProgramOutput {
  int exitCode = -1;  // as ChildProcess::Wait gives it
  std::string out;
  std::string err;
};

ProgramOutput RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds bound = std::chrono::minutes(1));

}  // namespace zvtest
