#include "platform/host/status_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host/errno_from_status.h"

namespace zv {

std::string StatusText(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  // EIO is also what any status without a closer errno becomes: its words would name no cause.
  const int error = ErrnoFromStatus(status);
  if (error == 0 || error == EIO) return text;
  return std::string(text) + ": " + std::strerror(error);
}

}  // namespace zv
