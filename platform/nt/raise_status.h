// Raised exceptions: what the system raises (a bad buffer, ExRaiseStatus) arrives in the model as a C++
// exception that the guarded code catches.
#pragma once

#include "platform/base/ntstatus.h"


namespace zvnt {
struct RaisedStatus {
  NTSTATUS status;
};
}  // namespace zvnt

[[noreturn]] inline void ExRaiseStatus(NTSTATUS status) { throw zvnt::RaisedStatus{status}; }
