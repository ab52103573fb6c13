/*
 * Finds a process's windows by walking the X window tree and comparing each window's process id
 * property, then tests whether they are shown or asks them to close. Connect opens the display and
 * looks up the three atoms once; the object then owns the connection until its destructor. The
 * tree is read afresh on each call, so no window list is kept that could go stale. Replies from
 * xcb are heap blocks that each helper frees itself after copying out what it needs.
 */
#include "platform/win32/process_windows.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace zv::win32 {

namespace {

// The 0 lets the server create a name it does not know yet, so XCB_ATOM_NONE comes back only when
// the request fails.
xcb_atom_t Atom(xcb_connection_t* connection, std::string_view name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

std::vector<xcb_window_t> Children(xcb_connection_t* connection, xcb_window_t window) {
  std::vector<xcb_window_t> children;
  xcb_query_tree_reply_t* reply = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
  if (!reply) return children;
  const xcb_window_t* first = xcb_query_tree_children(reply);
  // Copied because the array lies inside the reply, which is freed next.
  children.assign(first, first + xcb_query_tree_children_length(reply));
  std::free(reply);
  return children;
}

// Reads at most 64 values of 32 bits. A failed request, an absent property or one of another type
// gives an empty list.
std::vector<uint32_t> Cardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                xcb_atom_t type) {
  std::vector<uint32_t> values;
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 64), nullptr);
  if (!reply) return values;
  if (reply->format == 32) {
    const auto* first = static_cast<const uint32_t*>(xcb_get_property_value(reply));
    // The length is in bytes: 8 bytes are two values.
    values.assign(first, first + xcb_get_property_value_length(reply) / 4);
  }
  std::free(reply);
  return values;
}

bool Mapped(xcb_connection_t* connection, xcb_window_t window) {
  xcb_get_window_attributes_reply_t* reply =
      xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
  // Viewable means that the window and all its ancestors are mapped, so a window in a hidden frame
  // does not count. Freeing a null reply is harmless.
  const bool mapped = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(reply);
  return mapped;
}

// Without a window manager the program's windows are the root's children; a reparenting manager puts each in
// a frame of its own, one level down.
std::vector<xcb_window_t> WindowsOf(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t pidAtom,
                                    pid_t pid) {
  std::vector<xcb_window_t> found;
  if (pidAtom == static_cast<xcb_atom_t>(XCB_ATOM_NONE)) return found;
  for (const xcb_window_t top : Children(connection, root)) {
    // The top window itself and its direct children are examined; anything deeper is not.
    std::vector<xcb_window_t> candidates{top};
    for (const xcb_window_t child : Children(connection, top)) candidates.push_back(child);
    for (const xcb_window_t window : candidates) {
      const std::vector<uint32_t> owner = Cardinals(connection, window, pidAtom, XCB_ATOM_CARDINAL);
      if (!owner.empty() && owner[0] == static_cast<uint32_t>(pid)) found.push_back(window);
    }
  }
  return found;
}

}  // namespace

std::unique_ptr<ProcessWindows> ProcessWindows::Connect() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return nullptr;
  int screenNumber = 0;
  xcb_connection_t* connection = xcb_connect(display, &screenNumber);
  // xcb_connect hands back an object even on failure, and that too must be released with
  // xcb_disconnect.
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return nullptr;
  }
  xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; i < screenNumber && screen.rem; ++i) xcb_screen_next(&screen);
  // Nothing remains when the display's screen number lies past the last screen.
  if (!screen.rem) {
    xcb_disconnect(connection);
    return nullptr;
  }
  // From here the object closes the connection. The constructor is private, which rules out
  // make_unique.
  std::unique_ptr<ProcessWindows> windows(new ProcessWindows(connection, screen.data->root));
  windows->m_pidAtom = Atom(connection, "_NET_WM_PID");
  windows->m_protocolsAtom = Atom(connection, "WM_PROTOCOLS");
  windows->m_deleteAtom = Atom(connection, "WM_DELETE_WINDOW");
  return windows;
}

ProcessWindows::ProcessWindows(xcb_connection_t* connection, unsigned root)
    : m_connection(connection), m_root(root) {}

ProcessWindows::~ProcessWindows() { xcb_disconnect(m_connection); }

bool ProcessWindows::HasMappedWindow(pid_t pid) {
  for (const xcb_window_t window : WindowsOf(m_connection, m_root, m_pidAtom, pid)) {
    if (Mapped(m_connection, window)) return true;
  }
  return false;
}

// The result counts requests sent, not windows closed: a program may ignore the message or ask its
// user first.
int ProcessWindows::AskToClose(pid_t pid) {
  int asked = 0;
  for (const xcb_window_t window : WindowsOf(m_connection, m_root, m_pidAtom, pid)) {
    const std::vector<uint32_t> protocols = Cardinals(m_connection, window, m_protocolsAtom, XCB_ATOM_ATOM);
    bool takesDelete = false;
    for (const uint32_t protocol : protocols) takesDelete = takesDelete || protocol == m_deleteAtom;
    // A window that does not list WM_DELETE_WINDOW is neither messaged nor counted.
    if (!takesDelete) continue;
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = m_protocolsAtom;
    message.data.data32[0] = m_deleteAtom;
    message.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the message to the client that created the
    // window.
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    ++asked;
  }
  // Requests are buffered and no reply is awaited here, so without the flush the messages could
  // stay unsent.
  xcb_flush(m_connection);
  return asked;
}

}  // namespace zv::win32
