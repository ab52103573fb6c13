#include "platform/win32/crash_guard.h"

#include <unistd.h>

#include <atomic>
#include <cassert>

namespace zv::win32 {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kStackSize = 256 * 1024;  // room for the crash filter's event reports
constexpr unsigned kCrashBoundSeconds = 30;

std::atomic<pid_t> g_guardedThread{0};
std::atomic<bool> g_inside{false};
CrashGuard::Handler g_onCrash = nullptr;
void* g_context = nullptr;

void OnFatalSignal(int signal, siginfo_t* info, void*) {
  if (::gettid() != g_guardedThread.load() || g_inside.exchange(true)) {
    // Not ours to handle: the default action ends the process once this handler returns.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    return;
  }
  ::alarm(kCrashBoundSeconds);  // a filter that hangs (a lock held by the faulting code) ends with SIGALRM
  g_onCrash(g_context, signal, info != nullptr ? info->si_addr : nullptr);
  ::_exit(0);
}

}  // namespace

CrashGuard::CrashGuard(Handler onCrash, void* context) : m_stack(new char[kStackSize]) {
  assert(g_guardedThread.load() == 0);
  g_onCrash = onCrash;
  g_context = context;
  g_inside = false;
  g_guardedThread = ::gettid();
  stack_t stack{};
  stack.ss_sp = m_stack.get();
  stack.ss_size = kStackSize;
  ::sigaltstack(&stack, &m_previousStack);
  struct sigaction action {};
  action.sa_sigaction = OnFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (size_t i = 0; i < 5; ++i) ::sigaction(kFatalSignals[i], &action, &m_previous[i]);
}

CrashGuard::~CrashGuard() {
  for (size_t i = 0; i < 5; ++i) ::sigaction(kFatalSignals[i], &m_previous[i], nullptr);
  ::sigaltstack(&m_previousStack, nullptr);
  g_guardedThread = 0;
}

}  // namespace zv::win32
