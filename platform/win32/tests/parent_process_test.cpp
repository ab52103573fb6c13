#include "platform/win32/parent_process.h"

#include "testsupport/child_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

// A child whose parent ends before the child asks to end with it: the request alone would never fire.
TEST(EndWithParentProcess, RefusedWhenTheParentEndedBeforeTheRequest) {
  int answer[2];
  ASSERT_EQ(pipe(answer), 0);
  zvtest::ChildProcess parent([&] {
    const pid_t self = getpid();
    if (fork() == 0) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (getppid() == self && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const char byte = zv::EndWithParentProcess(self) ? '1' : '0';
      _exit(write(answer[1], &byte, 1) == 1 ? 0 : 1);
    }
    return 0;  // ends at once, leaving the child behind
  });
  EXPECT_EQ(parent.Wait(), 0);
  char byte = 0;
  ASSERT_TRUE(zvtest::ReadByteWithin(answer[0], std::chrono::seconds(90), &byte));
  EXPECT_EQ(byte, '0');
  close(answer[0]);
  close(answer[1]);
}

TEST(EndWithParentProcess, AcceptedWhileTheParentRuns) {
  zvtest::ChildProcess child([] { return zv::EndWithParentProcess(getppid()) ? 0 : 1; });
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
