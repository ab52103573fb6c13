// A process that started or ended, as the process watch reports it.
#pragma once

#include <sys/types.h>

namespace zv {

struct ProcessEvent {
  enum class Kind { Start, Exit };
  Kind kind = Kind::Start;
  pid_t pid = 0;
  pid_t parent = 0;  // 0 when it could not be told

  bool operator==(const ProcessEvent&) const = default;
};

}  // namespace zv
