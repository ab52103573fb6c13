/*
 * Reports process starts and exits to a callback, from the proc connector where it proves to work
 * and otherwise by comparing passes over /proc. Start makes a first pass, tests the connector and
 * then runs one thread, either RunConnector or RunPolling; the former goes over to the latter if
 * its socket breaks. Both feed m_known, guarded by m_lock: a start is reported only for a pid not
 * yet in it, an exit only for one that is. m_stateLock guards the thread, the source and the stop
 * request. The callback runs with m_lock held, so it must not call Poll.
 */
#include "platform/host/process_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "platform/host/proc_connector.h"

namespace zv {

namespace {

constexpr int kWakeMs = 1000;          // the connector thread looks at the stop request at least this often
constexpr int kProofMs = 2000;         // how long the connector has to tell of its test child

// An interval of zero or less becomes 1 ms, so that polling does not spin, and one above a minute
// becomes 60000 ms.
std::chrono::milliseconds Bounded(std::chrono::milliseconds interval) {
  return std::clamp(interval, std::chrono::milliseconds(1), std::chrono::milliseconds(60'000));
}

}  // namespace

ProcessWatch::ProcessWatch(Callback callback, std::chrono::milliseconds pollInterval)
    : m_callback(std::move(callback)), m_interval(Bounded(pollInterval)) {}

ProcessWatch::~ProcessWatch() { Stop(); }

ProcessWatch::Source ProcessWatch::Mode() const {
  std::lock_guard<std::mutex> g(m_stateLock);
  return m_source;
}

void ProcessWatch::Poll() {
  std::lock_guard<std::mutex> g(m_lock);
  PollLocked();
}

void ProcessWatch::PollLocked() {
  const std::vector<ProcStat> running = ListProcesses();
  // The first pass only records what already runs. Stop leaves m_primed set, so the first pass of
  // a later Start reports what changed in between.
  if (!m_primed) {
    for (const ProcStat& p : running) m_known[p.pid] = Known{p.parent, p.startTime};
    m_primed = true;
    return;
  }
  std::set<pid_t> seen;
  for (const ProcStat& p : running) {
    seen.insert(p.pid);
    auto it = m_known.find(p.pid);
    // If pid 500 was known with start time 100 and now shows 900, an exit and then a start are
    // reported. A known start time of 0 means not yet learned and proves nothing.
    if (it != m_known.end() && it->second.startTime != 0 && it->second.startTime != p.startTime) {
      TakeExitLocked(p.pid);  // the pid was reused between two passes
      it = m_known.end();
    }
    if (it == m_known.end()) {
      TakeStartLocked(p.pid, p.parent, p.startTime);
    } else if (it->second.startTime == 0) {
      // Fork events carry no start time; the first pass that meets the process fills it in, and
      // from then on reuse of the pid can be noticed.
      it->second.startTime = p.startTime;
    }
  }
  // The pids are collected first because TakeExitLocked erases from m_known, which would
  // invalidate the iterator of a loop over it.
  std::vector<pid_t> gone;
  for (const auto& [pid, known] : m_known) {
    if (seen.count(pid) == 0) gone.push_back(pid);
  }
  for (pid_t pid : gone) TakeExitLocked(pid);
}

void ProcessWatch::TakeStartLocked(pid_t pid, pid_t parent, std::uint64_t startTime) {
  // A pid already known keeps its entry and is not reported again, so a fork followed by an exec
  // gives one start.
  if (!m_known.emplace(pid, Known{parent, startTime}).second) return;
  m_callback(ProcessEvent{ProcessEvent::Kind::Start, pid, parent});
}

void ProcessWatch::TakeExitLocked(pid_t pid) {
  const auto it = m_known.find(pid);
  if (it == m_known.end()) return;
  // The event is built before the erase, which ends the life of the entry that holds the parent.
  const ProcessEvent event{ProcessEvent::Kind::Exit, pid, it->second.parent};
  m_known.erase(it);
  m_callback(event);
}

void ProcessWatch::ApplyLocked(const ConnectorEvent& event) {
  switch (event.what) {
    case ConnectorEvent::What::Fork:
      // A new thread is reported as a fork too, but its pid differs from its tgid: pid 501 in tgid
      // 500 is no new process.
      if (event.pid == event.tgid) TakeStartLocked(event.tgid, event.parentTgid, 0);
      break;
    case ConnectorEvent::What::Exec:
      // A process that forked before we listened, or whose fork was dropped, shows up here.
      if (m_known.count(event.tgid) == 0) {
        // The process may have ended by now; it is then reported with parent 0 and start time 0.
        const auto stat = ReadProcStat(event.tgid);
        TakeStartLocked(event.tgid, stat ? stat->parent : 0, stat ? stat->startTime : 0);
      }
      break;
    case ConnectorEvent::What::Exit:
      if (event.pid == event.tgid) TakeExitLocked(event.tgid);
      break;
  }
}

// The connector says nothing inside another pid namespace and names pids of the initial one; a test child of
// our own must show up under its own pid before we rely on it. Until then its events are only kept.
bool ProcessWatch::ConnectorProves(ProcConnector& connector, std::vector<ConnectorEvent>& events) {
  const pid_t child = fork();
  if (child < 0) return false;
  // The child leaves by _exit, so that exit handlers and stdio buffers inherited from this process
  // do not run or flush twice.
  if (child == 0) _exit(0);
  bool seen = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProofMs);
  while (!seen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{connector.Fd(), POLLIN, 0};
    // A timeout or an interrupted wait goes back to the deadline check, which alone ends the
    // waiting.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    const std::size_t before = events.size();
    const ProcConnector::Receive got = connector.ReceiveOne(events);
    if (got == ProcConnector::Receive::Failed || got == ProcConnector::Receive::Lost) break;
    for (std::size_t i = before; i < events.size(); ++i) {
      seen = seen || (events[i].what == ConnectorEvent::What::Fork && events[i].tgid == child);
    }
  }
  // Reaps the child on success and on failure alike, so that no zombie stays behind.
  waitpid(child, nullptr, 0);
  return seen;
}

bool ProcessWatch::Start(bool useConnector, std::string* error) {
  std::lock_guard<std::mutex> state(m_stateLock);
  if (m_thread.joinable()) {
    if (error) *error = "the process watch runs already";
    return false;
  }
  // The list would hold at least this process, so an empty one means that /proc cannot be used.
  if (ListProcesses().empty()) {
    if (error) *error = "cannot list the processes in /proc";
    return false;
  }
  m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_stopFd < 0) {
    if (error) *error = std::string("eventfd: ") + std::strerror(errno);
    return false;
  }
  m_stopping = false;

  m_connector = std::make_unique<ProcConnector>();
  // Listen before the first pass, so that nothing falls between the two.
  if (!useConnector || !m_connector->Subscribe()) m_connector.reset();
  Poll();
  std::vector<ConnectorEvent> early;
  if (m_connector && ConnectorProves(*m_connector, early)) {
    std::lock_guard<std::mutex> g(m_lock);
    // These callbacks run inside Start with both locks held, so they must not call Mode, Start or
    // Stop. Processes the first pass already recorded are not reported as started again.
    for (const ConnectorEvent& e : early) ApplyLocked(e);
  } else {
    // The early events are dropped with the connector; the pass made above is then the base that
    // polling compares with.
    m_connector.reset();
  }

  m_source = m_connector ? Source::ProcConnector : Source::Polling;
  m_thread = m_connector ? std::thread([this] { RunConnector(); }) : std::thread([this] { RunPolling(); });
  return true;
}

void ProcessWatch::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> g(m_stateLock);
    if (!m_thread.joinable()) return;
    m_stopping = true;
    const std::uint64_t one = 1;
    // Wakes the poll in RunConnector, while m_wake wakes RunPolling. Both are signalled because a
    // connector thread may have gone over to polling.
    [[maybe_unused]] const ssize_t n = write(m_stopFd, &one, sizeof one);
    // The thread is moved out so that the join happens without m_stateLock, which the thread may
    // need in order to finish.
    thread = std::move(m_thread);
  }
  m_wake.notify_all();
  thread.join();
  std::lock_guard<std::mutex> g(m_stateLock);
  // The connector and the descriptor are given up only after the join, since the thread uses them
  // until it returns.
  m_connector.reset();
  close(m_stopFd);
  m_stopFd = -1;
  m_source = Source::Stopped;
}

void ProcessWatch::RunConnector() {
  ProcConnector* connector = m_connector.get();
  std::vector<ConnectorEvent> events;
  for (;;) {
    pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {connector->Fd(), POLLIN, 0}};
    const int ready = poll(fds, 2, kWakeMs);
    if (ready < 0 && errno != EINTR) break;
    // Nothing reads the eventfd, so it stays readable and a stop request is still seen if it came
    // before the poll.
    if (fds[0].revents != 0) return;
    if (ready <= 0 || fds[1].revents == 0) continue;
    ProcConnector::Receive got = ProcConnector::Receive::Events;
    while (got != ProcConnector::Receive::Nothing && got != ProcConnector::Receive::Failed) {
      events.clear();
      got = connector->ReceiveOne(events);
      // The lock is taken anew for each datagram, so a caller of Poll can get in while a long
      // queue is drained.
      std::lock_guard<std::mutex> g(m_lock);
      // A pass over /proc makes up for the dropped events before the reading goes on.
      if (got == ProcConnector::Receive::Lost) PollLocked();
      for (const ConnectorEvent& e : events) ApplyLocked(e);
    }
    if (got == ProcConnector::Receive::Failed) break;
  }
  // The socket broke: /proc has to do.
  {
    std::lock_guard<std::mutex> g(m_stateLock);
    m_source = Source::Polling;
  }
  RunPolling();
}

void ProcessWatch::RunPolling() {
  for (;;) {
    {
      std::unique_lock<std::mutex> state(m_stateLock);
      // The predicate is tested before waiting, so a stop requested earlier returns at once. The
      // lock ends with this block, so Poll runs without it.
      if (m_wake.wait_for(state, m_interval, [this] { return m_stopping; })) return;
    }
    Poll();
  }
}

}  // namespace zv
