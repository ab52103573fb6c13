/*
 * Swaps the process launcher for one that records each argument vector and answers with m_starts.
 * The launcher SetLauncher returned is put back on destruction, so nested recorders must end in
 * reverse order.
 */
#include "testsupport/recording_opener.h"

namespace zvtest {

RecordingOpener::RecordingOpener() {
  m_previous = zv::win32::SetLauncher([this](const std::vector<std::string>& argv) {
    std::lock_guard lock(m_mutex);
    m_calls.push_back(argv);
    return m_starts;
  });
}

RecordingOpener::~RecordingOpener() { zv::win32::SetLauncher(std::move(m_previous)); }

std::vector<std::vector<std::string>> RecordingOpener::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

void RecordingOpener::SetStarts(bool starts) {
  std::lock_guard lock(m_mutex);
  m_starts = starts;
}

}  // namespace zvtest
