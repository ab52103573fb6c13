// The processes of /proc with their parents and start times.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

struct ProcStat {
  pid_t pid = 0;
  pid_t parent = 0;
  std::uint64_t startTime = 0;  // clock ticks after boot; tells a reused pid from the process it had before
  char state = 0;               // 'R', 'S', ...; 'Z' for a process that ended and waits for its parent
};

// Parses the text of /proc/PID/stat. The command name sits in parentheses and may hold spaces and
// parentheses itself, so the fields are counted from its last closing parenthesis.
std::optional<ProcStat> ParseProcStat(std::string_view text);

std::optional<ProcStat> ReadProcStat(pid_t pid);

// Every process listed in /proc now that has not ended; one that ends while it is read, and one that ended
// but was not yet reaped, are left out. Empty when /proc cannot be read.
std::vector<ProcStat> ListProcesses();

}  // namespace zv
