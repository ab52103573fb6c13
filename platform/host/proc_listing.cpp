/*
 * Lists processes by walking the numeric folders of /proc and parsing the stat text of each.
 * ListProcesses hands each pid to ReadProcStat, which reads the text and passes it to
 * ParseProcStat. A process that vanishes on the way gives nullopt and is skipped, so the list is
 * no snapshot of a single moment.
 */
#include "platform/host/proc_listing.h"

#include <dirent.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>

namespace zv {

namespace {

// The whole text must be one number that fits T: an empty text, "12a" and an overflowing value are
// refused.
template <typename T>
bool ParseNumber(std::string_view text, T& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// The nth field (1-based) after the command name: field 1 is the state, 2 the parent, 20 the start time.
std::string_view FieldAfterName(std::string_view rest, int n) {
  std::size_t start = 0;
  for (int i = 1;; ++i) {
    while (start < rest.size() && rest[start] == ' ') ++start;
    const std::size_t end = rest.find(' ', start);
    const std::string_view field = rest.substr(start, end == std::string_view::npos ? end : end - start);
    if (i == n) return field;
    // Asking for a field past the end gives an empty view, which the callers refuse.
    if (end == std::string_view::npos) return {};
    start = end;
  }
}

}  // namespace

std::optional<ProcStat> ParseProcStat(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  const std::size_t open = text.find(" (");
  // In "12 (a) b) S 1" the first " (" is at 2 and the last ')' at 8, so the pid is "12" and the
  // rest starts at " S 1".
  const std::size_t close = text.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  const std::string_view rest = text.substr(close + 1);
  ProcStat stat;
  const std::string_view state = FieldAfterName(rest, 1);
  if (state.size() != 1) return std::nullopt;
  stat.state = state.front();
  if (!ParseNumber(text.substr(0, open), stat.pid) || !ParseNumber(FieldAfterName(rest, 2), stat.parent) ||
      !ParseNumber(FieldAfterName(rest, 20), stat.startTime) || stat.pid <= 0 || stat.parent < 0) {
    return std::nullopt;
  }
  return stat;
}

std::optional<ProcStat> ReadProcStat(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::ostringstream text;
  // The insertion also fails when it copies no characters, as when the process ends between the
  // open and the read.
  if (!in || !(text << in.rdbuf())) return std::nullopt;
  return ParseProcStat(text.str());
}

std::vector<ProcStat> ListProcesses() {
  std::vector<ProcStat> processes;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("/proc"), closedir);
  if (!dir) return processes;
  while (const dirent* entry = readdir(dir.get())) {
    pid_t pid = 0;
    // Entries such as "self" or "meminfo" are not numbers and drop out here.
    if (!ParseNumber(std::string_view(entry->d_name), pid) || pid <= 0) continue;
    const auto stat = ReadProcStat(pid);
    if (stat && stat->state != 'Z' && stat->state != 'X') processes.push_back(*stat);
  }
  return processes;
}

}  // namespace zv
