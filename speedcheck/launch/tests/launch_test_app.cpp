// The application the timed start's tests launch. ZV_LAUNCH_APP_MODE "exit": reads its own file for 300 ms
// and ends; "stay": sleeps until a SIGTERM; "window": shows an X window and ends when asked to close it. Its marker file (ZV_LAUNCH_APP_MARKER) tells how it ended.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <chrono>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

void Mark(const char* how) {
  if (const char* marker = std::getenv("ZV_LAUNCH_APP_MARKER")) std::ofstream(marker) << how;
}

xcb_atom_t Atom(xcb_connection_t* connection, const std::string& name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : 0;
  std::free(reply);
  return atom;
}

int ShowWindowUntilClosed() {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection)) return 1;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
  const xcb_window_t window = xcb_generate_id(connection);
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  const xcb_atom_t protocols = Atom(connection, "WM_PROTOCOLS");
  const xcb_atom_t close = Atom(connection, "WM_DELETE_WINDOW");
  const uint32_t pid = static_cast<uint32_t>(getpid());
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, Atom(connection, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      32, 1, &pid);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, protocols, XCB_ATOM_ATOM, 32, 1, &close);
  xcb_map_window(connection, window);
  xcb_flush(connection);
  while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) {
    const bool closing = (event->response_type & 0x7f) == XCB_CLIENT_MESSAGE &&
                         reinterpret_cast<xcb_client_message_event_t*>(event)->data.data32[0] == close;
    std::free(event);
    if (closing) {
      Mark("closed");
      break;
    }
  }
  xcb_disconnect(connection);
  return 0;
}

}  // namespace

int main(int, char** argv) {
  const char* mode = std::getenv("ZV_LAUNCH_APP_MODE");
  if (mode && std::string(mode) == "window") return ShowWindowUntilClosed();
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
