/*
 * Checks that the watch reports each start and end of a process once, and that such events reach
 * the notify routines of the kernel model. Passes are first driven by hand with Poll, then by the
 * watch's own threads, with polling or the proc connector as the source. A recorder collects the
 * events from the callback, and the tests wait on it for those about their own child.
 */
#include "platform/host/process_watch.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/kernel_process_report.h"
#include "platform/nt/process_notify.h"
#include "testsupport/child_process.h"

using zv::ProcessEvent;
using zv::ProcessWatch;

namespace {

// A limit for failures: a wait ends as soon as its events have arrived.
constexpr auto kBound = std::chrono::seconds(20);

// Events may come from a watch thread while the test reads them, so m_lock guards the list. The
// callback keeps a pointer to the recorder, which must therefore outlive the watch; the tests
// declare it first, so it is destroyed last.
class Recorder {
 public:
  ProcessWatch::Callback Callback() {
    return [this](const ProcessEvent& e) {
      std::lock_guard<std::mutex> g(m_lock);
      m_events.push_back(e);
      m_changed.notify_all();
    };
  }
  // The events about `pid`, once `count` of them arrived or the bound passed.
  std::vector<ProcessEvent> About(pid_t pid, std::size_t count = 0) {
    std::unique_lock<std::mutex> lk(m_lock);
    // With a count of 0 the condition holds at once, and what has been recorded so far is returned
    // without waiting.
    m_changed.wait_for(lk, kBound, [&] { return Matching(pid).size() >= count; });
    return Matching(pid);
  }

 private:
  // The caller must hold m_lock. The copies keep the order in which the events arrived.
  std::vector<ProcessEvent> Matching(pid_t pid) const {
    std::vector<ProcessEvent> out;
    for (const ProcessEvent& e : m_events) {
      if (e.pid == pid) out.push_back(e);
    }
    return out;
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<ProcessEvent> m_events;
};

// The test starts the child itself, so its own pid is the expected parent in both events, the exit
// included.
std::vector<ProcessEvent> StartAndExit(pid_t pid) {
  return {{ProcessEvent::Kind::Start, pid, getpid()}, {ProcessEvent::Kind::Exit, pid, getpid()}};
}

// A child that runs a second thread too: threads are no processes.
int ChildWithAThread() {
  std::thread([] {}).join();
  return 0;
}

}  // namespace

TEST(ProcessWatch, PollingPassesReportAChildOnceEach) {
  Recorder recorder;
  ProcessWatch watch(recorder.Callback());
  watch.Poll();  // takes in what runs
  // Processes already running at the first pass are not reported as started.
  EXPECT_TRUE(recorder.About(getpid()).empty());

  zvtest::ChildProcess child("/bin/sleep", {"30"});
  ASSERT_TRUE(child.started());
  const pid_t pid = child.pid();
  // Two passes over the same state show that a child already known is not reported again.
  watch.Poll();
  watch.Poll();
  EXPECT_EQ(recorder.About(pid), (std::vector<ProcessEvent>{StartAndExit(pid)[0]}));
  child.Kill();
  // A killed child stays in /proc as a zombie until it is reaped, so the wait comes before the
  // next passes.
  child.Wait();
  watch.Poll();
  watch.Poll();
  EXPECT_EQ(recorder.About(pid), StartAndExit(pid));
  // Passes made by hand do not count as running: the mode changes with Start and Stop.
  EXPECT_EQ(watch.Mode(), ProcessWatch::Source::Stopped);
}

TEST(ProcessWatch, ThreadsReportAChildStartedAndEnded) {
  const struct { bool connector; ProcessWatch::Source source; } cases[] = {
      {false, ProcessWatch::Source::Polling},
      {true, ProcessWatch::Source::ProcConnector},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    ProcessWatch watch(recorder.Callback(), std::chrono::milliseconds(20));
    std::string error;
    ASSERT_TRUE(watch.Start(c.connector, &error)) << error;
    // Start succeeds even where the connector cannot be used and leaves the watch on another
    // source. That is accepted just for the case that asked for the connector.
    if (watch.Mode() != c.source) {
      ASSERT_TRUE(c.connector);
      watch.Stop();
      GTEST_SKIP() << "the proc connector is not available here (needs root in the initial namespaces)";
    }
    std::string again;
    // A watch that is already running refuses a second start.
    EXPECT_FALSE(watch.Start(c.connector, &again));

    // A polling pass may miss a child that ends between two passes; keep this one until it was seen.
    zvtest::ChildProcess child([] {
      ChildWithAThread();
      pause();
      return 0;
    });
    ASSERT_TRUE(child.started());
    const pid_t pid = child.pid();
    EXPECT_EQ(recorder.About(pid, 1).size(), 1u);
    child.Kill();
    child.Wait();
    // The lists must be equal, so an extra event for the child's second thread would fail here.
    EXPECT_EQ(recorder.About(pid, 2), StartAndExit(pid)) << static_cast<int>(c.source);

    watch.Stop();
    EXPECT_EQ(watch.Mode(), ProcessWatch::Source::Stopped);
  }
}

namespace {

// Each entry packs both ids into one number, process * 1000 + parent, so process 42 with parent 7
// gives 42007. It is global because the notify routine is a plain function without a context
// argument.
std::vector<std::pair<ULONG_PTR, bool>> g_reported;

void Routine(HANDLE parent, HANDLE process, BOOLEAN create) {
  g_reported.emplace_back(reinterpret_cast<ULONG_PTR>(process) * 1000 + reinterpret_cast<ULONG_PTR>(parent),
                          create != FALSE);
}

}  // namespace

TEST(ProcessWatch, EventsReachTheKernelModel) {
  g_reported.clear();
  ASSERT_EQ(PsSetCreateProcessNotifyRoutine(Routine, FALSE), STATUS_SUCCESS);
  zv::ReportToKernelModel({ProcessEvent::Kind::Start, 42, 7});
  zv::ReportToKernelModel({ProcessEvent::Kind::Exit, 42, 7});
  // TRUE removes the routine again; left in place, it would go on recording events of later tests.
  ASSERT_EQ(PsSetCreateProcessNotifyRoutine(Routine, TRUE), STATUS_SUCCESS);
  EXPECT_EQ(g_reported, (std::vector<std::pair<ULONG_PTR, bool>>{{42007, true}, {42007, false}}));
}
