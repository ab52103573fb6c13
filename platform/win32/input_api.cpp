#include "platform/win32/input_api.h"

#include "platform/win32/process_api.h"

#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <signal.h>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>

namespace {

constexpr ULONGLONG kRetryMillis = 10000;

// xcb reports a dead connection instead of ending the process, as Xlib would; only a write to a closed socket
// could still raise SIGPIPE, which is held back and taken away here.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigpending(&m_pendingBefore);
    pthread_sigmask(SIG_BLOCK, &pipe, &m_old);
  }
  ~SigpipeHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) && !sigismember(&m_pendingBefore, SIGPIPE)) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec now{};
      sigtimedwait(&pipe, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t m_old{};
  sigset_t m_pendingBefore{};
};

class DisplayIdle {
 public:
  ~DisplayIdle() { Disconnect(); }

  // Milliseconds since the user's last input on the display, when one answers.
  std::optional<DWORD> IdleMillis() {
    std::lock_guard lock(m_mutex);
    SigpipeHeld held;
    if (!m_connection && !Connect()) return std::nullopt;
    xcb_screensaver_query_info_reply_t* reply = xcb_screensaver_query_info_reply(
        m_connection, xcb_screensaver_query_info(m_connection, m_root), nullptr);
    if (!reply) {
      Disconnect();  // the server went away; the next try waits its turn
      return std::nullopt;
    }
    const DWORD idle = reply->ms_since_user_input;
    std::free(reply);
    return idle;
  }

  void Reset(ULONGLONG (*tick)()) {
    std::lock_guard lock(m_mutex);
    Disconnect();
    m_lastTry.reset();
    m_tick = tick ? tick : GetTickCount64;
  }

 private:
  bool Connect() {
    const ULONGLONG now = m_tick();
    if (m_lastTry && now - *m_lastTry < kRetryMillis) return false;
    m_lastTry = now;
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return false;
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(display, &screenNumber);
    const xcb_query_extension_reply_t* extension =
        xcb_connection_has_error(connection) ? nullptr : xcb_get_extension_data(connection, &xcb_screensaver_id);
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; extension && i < screenNumber && screen.rem; ++i) xcb_screen_next(&screen);
    if (!extension || !extension->present || !screen.rem) {
      xcb_disconnect(connection);
      return false;
    }
    m_connection = connection;
    m_root = screen.data->root;
    return true;
  }

  void Disconnect() {
    if (m_connection) xcb_disconnect(m_connection);
    m_connection = nullptr;
  }

  std::mutex m_mutex;
  xcb_connection_t* m_connection = nullptr;
  xcb_window_t m_root = 0;
  std::optional<ULONGLONG> m_lastTry;
  ULONGLONG (*m_tick)() = GetTickCount64;
};

DisplayIdle& TheDisplay() {
  static DisplayIdle display;
  return display;
}

}  // namespace

BOOL GetLastInputInfo(LASTINPUTINFO* info) {
  if (!info || info->cbSize != sizeof(LASTINPUTINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::optional<DWORD> idle = TheDisplay().IdleMillis();
  if (!idle) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  // Tick arithmetic wraps as the tick count does; 0 means "no input" to the callers, so it becomes a tick earlier.
  const DWORD tick = GetTickCount() - *idle;
  info->dwTime = tick != 0 ? tick : DWORD(-1);
  return TRUE;
}

namespace zv::win32 {

void ResetDisplayConnection(ULONGLONG (*tick)()) { TheDisplay().Reset(tick); }

}  // namespace zv::win32
