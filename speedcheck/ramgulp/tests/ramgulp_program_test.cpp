// The real program on a private root, driven through its events as the speed check drives it.
#include "platform/win32/handle_table.h"
#include "platform/win32/sync_api.h"
#include "testsupport/child_process.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

constexpr std::chrono::seconds kBound{60};

// The state letter of /proc/<pid>/stat, once the process runs the program; '?' before that or when it is gone.
char ProgramState(pid_t pid) {
  std::error_code error;
  const std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
  if (error || exe != ZV_RAMGULP_PROGRAM) return '?';
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::stringstream text;
  text << file.rdbuf();
  const std::string stat = text.str();
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// Until the program sleeps in one of its waits, within the bound.
bool WaitUntilAsleep(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ProgramState(pid) == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The speed check's side of the two events.
class GulperEvents {
 public:
  GulperEvents()
      : m_exit(CreateEventW(nullptr, TRUE, FALSE, u"ram_gulper_exit")),
        m_start(CreateEventW(nullptr, TRUE, FALSE, u"ram_gulper_start")) {}
  ~GulperEvents() {
    if (m_start) CloseHandle(m_start);
    if (m_exit) CloseHandle(m_exit);
  }
  GulperEvents(const GulperEvents&) = delete;
  GulperEvents& operator=(const GulperEvents&) = delete;

  bool created() const { return m_exit && m_start; }
  void SetExit() { SetEvent(m_exit); }
  void SetStart() { SetEvent(m_start); }

 private:
  HANDLE m_exit;
  HANDLE m_start;
};

TEST(RamGulpProgram, WaitsForStartEvenWithExitSetThenEnds) {
  zvtest::PrivateRoot root;
  GulperEvents events;
  ASSERT_TRUE(events.created());
  zvtest::ChildProcess gulp(ZV_RAMGULP_PROGRAM, {});
  ASSERT_TRUE(gulp.started());
  ASSERT_TRUE(WaitUntilAsleep(gulp.pid()));

  // Exit alone does not end it: it still waits for start, then finds exit set and takes nothing.
  events.SetExit();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_NE(ProgramState(gulp.pid()), 'Z');
  events.SetStart();
  EXPECT_EQ(gulp.Wait(kBound), 0);
}

TEST(RamGulpProgram, StartedWithoutTheSpeedCheckEndsAtOnce) {
  zvtest::PrivateRoot root;
  zvtest::ChildProcess gulp(ZV_RAMGULP_PROGRAM, {});
  ASSERT_TRUE(gulp.started());
  EXPECT_EQ(gulp.Wait(kBound), 0);
}

// The speed check dies while the allocator waits: the allocator must not stay behind.
TEST(RamGulpProgram, EndsWhenItsParentIsKilled) {
  zvtest::PrivateRoot root;
  GulperEvents events;
  ASSERT_TRUE(events.created());
  // The orphaned allocator comes back to this process, which can then reap it.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  zvtest::ChildProcess parent([&] {
    char program[] = ZV_RAMGULP_PROGRAM;
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return 1;
    if (write(report[1], &pid, sizeof pid) != sizeof pid) return 1;
    std::this_thread::sleep_for(std::chrono::minutes(5));
    return 0;
  });
  pid_t pid = -1;
  char* bytes = reinterpret_cast<char*>(&pid);
  for (std::size_t i = 0; i < sizeof pid; ++i) ASSERT_TRUE(zvtest::ReadByteWithin(report[0], kBound, &bytes[i]));
  close(report[0]);
  close(report[1]);
  ASSERT_TRUE(WaitUntilAsleep(pid));

  parent.Kill();

  int status = 0;
  pid_t reaped = 0;
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (reaped != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "ramgulp outlived its parent";
  }
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

}  // namespace
