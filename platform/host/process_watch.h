// Process starts and exits for the kernel model's process notifications. As root the kernel's proc connector
// tells every fork, exec and exit as it happens; otherwise, or where the connector stays silent (another pid
// namespace), /proc is listed at a bounded interval. Each process is reported started once and ended once; the
// processes that ran before the first pass are taken in without a start, and their ends are reported.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/proc_connector.h"
#include "platform/host/process_event.h"
#include "platform/host/proc_listing.h"

namespace zv {

class ProcessWatch {
 public:
  enum class Source { Stopped, ProcConnector, Polling };
  // Called on the watch's thread (or in Poll's caller), one event at a time, in order. It must not call back
  // into the watch.
  using Callback = std::function<void(const ProcessEvent&)>;

  explicit ProcessWatch(Callback callback, std::chrono::milliseconds pollInterval = std::chrono::seconds(1));
  ~ProcessWatch();  // stops
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;

  // Takes in the running processes and starts the thread: the proc connector when `useConnector` and the
  // kernel lets us subscribe and proves it by telling of a test child, else polling. False with the reason in
  // *error when already started or /proc cannot be listed.
  bool Start(bool useConnector = true, std::string* error = nullptr);
  // Ends the thread and joins it; no callback runs once it returned.
  void Stop();
  Source Mode() const;

  // One pass over /proc: reports the processes that started and ended since the last pass (a pid reused in
  // between counts as both). The first pass only takes the running processes in. Tests call it without Start;
  // with the connector it makes up for events that the kernel dropped.
  void Poll();

 private:
  struct Known {
    pid_t parent = 0;
    std::uint64_t startTime = 0;  // 0 until a pass read it
  };

  void PollLocked();
  void TakeStartLocked(pid_t pid, pid_t parent, std::uint64_t startTime);
  void TakeExitLocked(pid_t pid);
  void ApplyLocked(const ConnectorEvent& event);
  bool ConnectorProves(ProcConnector& connector, std::vector<ConnectorEvent>& events);
  void RunConnector();
  void RunPolling();

  const Callback m_callback;
  const std::chrono::milliseconds m_interval;
  std::mutex m_lock;  // the table and the callbacks
  std::map<pid_t, Known> m_known;
  bool m_primed = false;

  mutable std::mutex m_stateLock;
  std::condition_variable m_wake;
  bool m_stopping = false;
  Source m_source = Source::Stopped;
  int m_stopFd = -1;
  std::unique_ptr<ProcConnector> m_connector;  // while the thread listens to the kernel
  std::thread m_thread;
};

}  // namespace zv
