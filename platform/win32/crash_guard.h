// Fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) on the guarded thread: the handler runs on an
// alternate stack (a stack overflow leaves none), calls onCrash once, bounded by an alarm of 30 s, and ends the
// process with exit code 0. The same signals on any other thread, or a second one during onCrash, keep their
// default action. One guard at a time.
#pragma once

#include <signal.h>

#include <memory>

namespace zv::win32 {

class CrashGuard {
 public:
  using Handler = void (*)(void* context, int signal, const void* address) noexcept;
  // Guards the calling thread.
  CrashGuard(Handler onCrash, void* context);
  // Restores the previous actions and stack.
  ~CrashGuard();
  CrashGuard(const CrashGuard&) = delete;
  CrashGuard& operator=(const CrashGuard&) = delete;

 private:
  std::unique_ptr<char[]> m_stack;
  stack_t m_previousStack{};
  struct sigaction m_previous[5]{};
};

}  // namespace zv::win32
