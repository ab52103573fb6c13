// Closes a test's handles however the test ends.
#pragma once

#include "platform/win32/handle_table.h"

#include <memory>

namespace zvtest {

struct HandleCloser {
  void operator()(void* handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

}  // namespace zvtest
