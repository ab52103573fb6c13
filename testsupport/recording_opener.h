// Records what the platform would open in the user's applications, in place of starting the opener.
#pragma once

#include "platform/win32/shell_api.h"

#include <mutex>
#include <string>
#include <vector>

namespace zvtest {

class RecordingOpener {
 public:
  RecordingOpener();
  ~RecordingOpener();
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;

  // Every argument vector the launcher was given, in order.
  std::vector<std::vector<std::string>> calls() const;
  // What the launcher answers: false stands for an opener that cannot be started.
  void SetStarts(bool starts);

 private:
  mutable std::mutex m_mutex;
  std::vector<std::vector<std::string>> m_calls;
  bool m_starts = true;
  zv::win32::Launcher m_previous;
};

}  // namespace zvtest
