// The top-level X windows of a process, found by their _NET_WM_PID, on the display of $DISPLAY.
#pragma once

#include <sys/types.h>

#include <memory>

struct xcb_connection_t;

namespace zv::win32 {

class ProcessWindows {
 public:
  // Null when $DISPLAY is unset or no display answers.
  static std::unique_ptr<ProcessWindows> Connect();
  ~ProcessWindows();
  ProcessWindows(const ProcessWindows&) = delete;
  ProcessWindows& operator=(const ProcessWindows&) = delete;

  // Whether one of the process's windows is mapped (shown).
  bool HasMappedWindow(pid_t pid);
  // Asks each window of the process that takes WM_DELETE_WINDOW to close; the number of windows asked.
  int AskToClose(pid_t pid);

 private:
  ProcessWindows(xcb_connection_t* connection, unsigned root);
  xcb_connection_t* m_connection;
  unsigned m_root;
  unsigned m_pidAtom = 0;
  unsigned m_protocolsAtom = 0;
  unsigned m_deleteAtom = 0;
};

}  // namespace zv::win32
