#include "platform/win32/input_api.h"

#include "platform/win32/process_api.h"
#include "testsupport/display_env.h"
#include "testsupport/scoped_env.h"
#include "testsupport/xvfb_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A display number in [from, to) that no server holds: far above the first free numbers, which servers that
// pick their own display take.
int FreeDisplay(int from, int to) {
  for (int n = from; n < to; ++n)
    if (!Exists("/tmp/.X11-unix/X" + std::to_string(n)) && !Exists("/tmp/.X" + std::to_string(n) + "-lock")) return n;
  return -1;
}

// The idle time GetLastInputInfo implies, or nullopt for none.
std::optional<DWORD> IdleMillis() {
  LASTINPUTINFO info{sizeof(LASTINPUTINFO), 0};
  if (!GetLastInputInfo(&info)) return std::nullopt;
  EXPECT_NE(info.dwTime, 0u);
  return GetTickCount() - info.dwTime;
}

// A pointer move through the XTEST extension, as a user's input would arrive.
bool FakeInput(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  bool ok = !xcb_connection_has_error(c);
  if (ok) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root, 10, 10, 0);
    // A round trip, so that the server has handled the event before the test looks.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    ok = !xcb_connection_has_error(c);
  }
  xcb_disconnect(c);
  return ok;
}

void SleepMillis(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The clock that times reconnects in the test.
ULONGLONG g_retryTick = 1000;
ULONGLONG RetryTick() { return g_retryTick; }

}  // namespace

TEST(LastInputInfo, RejectsAWrongSize) {
  LASTINPUTINFO info{4, 0};
  EXPECT_FALSE(GetLastInputInfo(&info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(GetLastInputInfo(nullptr));
}

TEST(LastInputInfo, NoneWithoutADisplay) {
  const int free = FreeDisplay(700, 800);
  ASSERT_GE(free, 0);
  for (const std::string& display : {std::string(), ":" + std::to_string(free)}) {
    zvtest::DisplayEnv env(display);
    LASTINPUTINFO info{sizeof(LASTINPUTINFO), 0};
    EXPECT_FALSE(GetLastInputInfo(&info)) << display;
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED) << display;
    EXPECT_FALSE(GetLastInputInfo(&info)) << display << ": still alive, still none";
  }
}

TEST(LastInputInfo, IdleTimeOfAnXDisplayGrowsAndInputResetsIt) {
  const auto program = zvtest::FindXvfb();
  if (!program) GTEST_SKIP() << "Xvfb is not installed";
  zvtest::Xvfb server;
  const std::string display = server.Start(*program);
  ASSERT_NE(display, "");
  zvtest::DisplayEnv env(display);
  zv::win32::ResetDisplayConnection(RetryTick);

  ASSERT_TRUE(FakeInput(display));
  // A server just started on a loaded machine may not take the first connection; later tries come after the
  // retry interval.
  auto first = IdleMillis();
  for (int i = 0; i < 50 && !first; ++i) {
    SleepMillis(20);
    g_retryTick += 10000;
    first = IdleMillis();
  }
  ASSERT_TRUE(first);
  SleepMillis(300);
  const auto later = IdleMillis();
  ASSERT_TRUE(later);
  EXPECT_GE(*later, *first + 290) << "no input: the idle time grows";

  ASSERT_TRUE(FakeInput(display));
  const auto after = IdleMillis();
  ASSERT_TRUE(after);
  EXPECT_LT(*after, *later) << "input resets the idle time";

  // The server goes away: none, and the process lives on; a new try waits its turn even once a server is back.
  server.Stop();
  EXPECT_FALSE(IdleMillis());
  EXPECT_FALSE(IdleMillis());
  zvtest::Xvfb again;
  const std::string back = again.Start(*program);
  ASSERT_NE(back, "");
  const zvtest::ScopedEnv moved("DISPLAY", back);  // the connection stays as it was: no reset
  g_retryTick += 9999;
  EXPECT_FALSE(IdleMillis()) << "reconnects are not tried on every call";
  g_retryTick += 1;
  EXPECT_TRUE(IdleMillis()) << "ten seconds after the last try";
}
