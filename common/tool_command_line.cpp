/*
 * Reports success only after every word has been checked, so `--help x` names x as unknown and
 * returns 2.
 */
#include "common/tool_command_line.h"

#include <cstdio>
#include <string_view>

namespace zv {

std::optional<int> AnswerToolCommandLine(int argc, char** argv, const char* usage) {
  if (argc <= 1) return std::nullopt;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--help" || word == "-h") continue;
    std::fprintf(stderr, "unknown argument \"%s\"\n%s", argv[i], usage);
    return 2;
  }
  std::fputs(usage, stdout);
  return 0;
}

}  // namespace zv
