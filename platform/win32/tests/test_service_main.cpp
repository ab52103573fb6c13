// A small service program for the framework's tests. It notes what happens to it, one line at a time, in
// $ZENVARO_ROOT/test_service.log: "run <arguments>", "pause", "continue", "stop", "crash <code>". Arguments:
// "crash" raises SIGSEGV once it runs, "throw" throws.
#include "platform/base/zenvaro_root.h"
#include "platform/base/utf.h"
#include "platform/win32/nt_service.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// The stream lives for this one statement: the log is opened for appending, flushed and closed for
// each line, so a line is already in the file when the next step raises a signal or throws.
void Note(const std::string& line) {
  std::ofstream(zv::UnderZenvaroRoot("test_service.log"), std::ios::app) << line << std::endl;
}

class TestService : public CNTService {
 public:
  TestService()
      : CNTService(u"ZvTestSvc", u"Zenvaro Test Service", SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE,
                   u"A service for tests") {}

  // Element 0 of argv is skipped. With "a" and "crash" after it the log gets "run a crash", and
  // that line is written before the service reports running and before it fails.
  void RunService(DWORD argc, LPWSTR* argv) override {
    std::string line = "run";
    bool crash = false;
    bool raise = false;
    for (DWORD i = 1; i < argc; ++i) {
      const std::string word = zv::Utf16ToUtf8(argv[i]);
      line += " " + word;
      crash = crash || word == "crash";
      raise = raise || word == "throw";
    }
    Note(line);
    ReportStatus(SERVICE_RUNNING);
    // The "::" is needed because the local flag raise hides the C function of that name.
    if (crash) ::raise(SIGSEGV);
    if (raise) throw std::runtime_error("test");
    // The last state noted. Only a difference from it is logged, so a pause and a continue that
    // both fall within one 5 ms sleep leave no line.
    int paused = 0;
    while (m_stop == 0) {
      if (m_pause != paused) {
        paused = m_pause;
        Note(paused ? "pause" : "continue");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Note("stop");
  }
  // The three requests only set atomic flags; RunService sees them on its next turn, and a stop
  // ends the loop even while paused.
  void RequestStop() override { m_stop.exchange(1); }
  void RequestPause() override { m_pause.exchange(1); }
  void RequestContinue() override { m_pause.exchange(0); }
  void ShowUsage() override { std::fputs("test service usage\n", stdout); }
  // The code is written in decimal: 0xC0000005 would appear as "crash 3221225477".
  void OnUnhandledException(DWORD code) override { Note("crash " + std::to_string(code)); }

 private:
  std::atomic<int> m_stop{0};
  std::atomic<int> m_pause{0};
};

}  // namespace

int main(int argc, char** argv) {
  CNTServiceCommandLineInfo info;
  TestService service;
  service.m_bAllowCommandLine = service.m_bAllowNameChange = service.m_bAllowDescriptionChange =
      service.m_bAllowDisplayNameChange = true;
  info.ParseCommandLine(argc, argv);
  return ServiceExitCode(service.ProcessShellCommand(info));
}
