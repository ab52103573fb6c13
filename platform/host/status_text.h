// An NTSTATUS as the daemon's messages show it: "0xC0000034: No such file or directory", the words where they
// name a cause.
#pragma once

#include <string>

#include "platform/base/ntstatus.h"

namespace zv {

std::string StatusText(NTSTATUS status);

}  // namespace zv
