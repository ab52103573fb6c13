/*
 * Sends every stop through one process-wide handler pointer, where null stands for the default
 * that prints and aborts. A scope swaps in the throwing handler and puts back the one it found, so
 * nested scopes must end in reverse order.
 */
#include "platform/nt/bugcheck.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace zvnt {
namespace {

void DefaultHandler(const BugCheckInfo& info) {
  std::fprintf(stderr, "*** STOP: 0x%08X (0x%zX, 0x%zX, 0x%zX, 0x%zX)\n", info.code,
               static_cast<size_t>(info.parameters[0]), static_cast<size_t>(info.parameters[1]),
               static_cast<size_t>(info.parameters[2]), static_cast<size_t>(info.parameters[3]));
  std::abort();
}

void ThrowingHandler(const BugCheckInfo& info) { throw BugCheckException{info}; }

std::atomic<BugCheckHandler> g_handler{nullptr};

}  // namespace

BugCheckHandler SetBugCheckHandler(BugCheckHandler handler) { return g_handler.exchange(handler); }

ScopedThrowingBugCheck::ScopedThrowingBugCheck() : m_previous(SetBugCheckHandler(&ThrowingHandler)) {}
ScopedThrowingBugCheck::~ScopedThrowingBugCheck() { SetBugCheckHandler(m_previous); }

}  // namespace zvnt

void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
  zvnt::BugCheckInfo info{code, {p1, p2, p3, p4}};
  // Loaded once, so that the null test and the call see the same handler even when another thread
  // swaps it meanwhile.
  zvnt::BugCheckHandler handler = zvnt::g_handler.load();
  (handler ? handler : &zvnt::DefaultHandler)(info);
  std::abort();  // a handler that returns does not resume the stopped code
}

void KeBugCheck(ULONG code) { KeBugCheckEx(code, 0, 0, 0, 0); }
