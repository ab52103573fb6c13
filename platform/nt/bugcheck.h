// Stopping the system: the model hands every stop to a handler. The default handler prints the stop code and
// aborts, as a halted machine would; tests install a handler that throws so that they can see the stop.
#pragma once

#include "platform/nt/kernel_types.h"

constexpr ULONG IRQL_NOT_LESS_OR_EQUAL = 0x0000000A;
constexpr ULONG NO_MORE_IRP_STACK_LOCATIONS = 0x00000035;
constexpr ULONG MULTIPLE_IRP_COMPLETE_REQUESTS = 0x00000044;
constexpr ULONG BAD_POOL_CALLER = 0x000000C2;
constexpr ULONG DRIVER_CORRUPTED_EXPOOL = 0x000000C5;
constexpr ULONG RESOURCE_NOT_OWNED = 0x000000E3;
constexpr ULONG IRQL_NOT_GREATER_OR_EQUAL = 0x00000009;
constexpr ULONG INVALID_DATA_ACCESS_TRAP = 0x00000004;

[[noreturn]] void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4);
[[noreturn]] void KeBugCheck(ULONG code);

namespace zvnt {

struct BugCheckInfo {
  ULONG code;
  ULONG_PTR parameters[4];
};

// A handler must not return: it aborts, throws or ends the thread.
using BugCheckHandler = void (*)(const BugCheckInfo& info);

// Installs a handler and returns the previous one; nullptr restores the default.
BugCheckHandler SetBugCheckHandler(BugCheckHandler handler);

// What tests throw from their handler.
struct BugCheckException {
  BugCheckInfo info;
};

// While it lives, every stop throws BugCheckException in the stopping thread.
class ScopedThrowingBugCheck {
 public:
  ScopedThrowingBugCheck();
  ~ScopedThrowingBugCheck();
  ScopedThrowingBugCheck(const ScopedThrowingBugCheck&) = delete;
  ScopedThrowingBugCheck& operator=(const ScopedThrowingBugCheck&) = delete;

 private:
  BugCheckHandler m_previous;
};

}  // namespace zvnt
