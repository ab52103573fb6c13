// The application the timed start's tests launch. ZV_LAUNCH_APP_MODE "exit": reads its own file for 300 ms
// and ends; "stay": sleeps until a SIGTERM. Its marker file (ZV_LAUNCH_APP_MARKER) tells how it ended.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <chrono>
#include <unistd.h>

namespace {

void Mark(const char* how) {
  if (const char* marker = std::getenv("ZV_LAUNCH_APP_MARKER")) std::ofstream(marker) << how;
}

}  // namespace

int main(int, char** argv) {
  const char* mode = std::getenv("ZV_LAUNCH_APP_MODE");
  if (mode && std::string(mode) == "stay") {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    int signal = 0;
    sigwait(&term, &signal);
    Mark("terminated");
    return 0;
  }
  // Busy reading for 300 ms, as a program starting up: never idle, so it is left to end by itself.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    std::ifstream self(argv[0], std::ios::binary);
    while (self.read(buffer, sizeof buffer)) {
    }
  }
  Mark("ended");
  return 0;
}
