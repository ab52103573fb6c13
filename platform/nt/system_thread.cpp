#include "platform/nt/system_thread.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

#include "platform/nt/bugcheck.h"
#include "platform/nt/irql.h"
#include "platform/nt/requestor.h"
#include "platform/nt/pool.h"

namespace {

void DeleteThread(PVOID) {}

const zvnt::ObjectType g_threadType{"Thread", zvnt::PoolTag("Thre"), &DeleteThread};
POBJECT_TYPE g_threadTypePointer = &g_threadType;

struct TerminateThread {};

// The calling thread's object; system threads get theirs from their creator, other threads on first use.
struct CurrentThreadSlot {
  PKTHREAD object = nullptr;
  bool ownsReference = false;
  ~CurrentThreadSlot() {
    if (object == nullptr || !ownsReference) return;
    {
      std::lock_guard<std::mutex> g(zvnt::detail::DispatcherLock());
      zvnt::detail::SignalObject(&object->Header);
    }
    ObDereferenceObject(object);
  }
};
thread_local CurrentThreadSlot t_current;

// The calling thread's id, asked of the kernel once: every resource acquired asks for it, and a system call on
// each read of a view is a measurable part of it. The one thread of a forked child is told its own id afresh.
thread_local ULONG_PTR t_threadId = 0;
[[maybe_unused]] const int g_forgetIdInChild = pthread_atfork(nullptr, nullptr, [] { t_threadId = 0; });

ULONG_PTR CurrentThreadId() {
  if (t_threadId == 0) t_threadId = static_cast<ULONG_PTR>(syscall(SYS_gettid));
  return t_threadId;
}

PKTHREAD NewThreadObject() {
  auto* thread = static_cast<PKTHREAD>(zvnt::ObCreateObject(&g_threadType, sizeof(KTHREAD)));
  if (thread != nullptr) zvnt::detail::InitializeHeader(&thread->Header, ThreadObject, 0);
  return thread;
}

}  // namespace

POBJECT_TYPE* PsThreadType = &g_threadTypePointer;

NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ACCESS_MASK, POBJECT_ATTRIBUTES, HANDLE, PCLIENT_ID clientId,
                              PKSTART_ROUTINE routine, PVOID context) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, "PsCreateSystemThread");
  PKTHREAD thread = NewThreadObject();
  if (thread == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  HANDLE handle;
  zvnt::ObCreateHandle(thread, &handle);
  // The new thread owns the creation reference and drops it when it ends.
  try {
    std::thread([thread, routine, context] {
      t_current.object = thread;
      thread->ThreadId = CurrentThreadId();
      try {
        routine(context);
      } catch (const TerminateThread&) {
      }
      if (KeGetCurrentIrql() != PASSIVE_LEVEL) KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 1);
      t_current.object = nullptr;
      // The thread's own reference goes before a joiner can wake, so that a joined thread holds nothing.
      std::lock_guard<std::mutex> g(zvnt::detail::DispatcherLock());
      zvnt::detail::SignalObject(&thread->Header);
      ObDereferenceObject(thread);
    }).detach();
  } catch (const std::system_error&) {
    ZwClose(handle);
    ObDereferenceObject(thread);
    return STATUS_INSUFFICIENT_RESOURCES;
  }
  *threadHandle = handle;
  if (clientId != nullptr) {
    clientId->UniqueProcess = PsGetCurrentProcessId();
    clientId->UniqueThread = nullptr;
  }
  return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread(NTSTATUS) { throw TerminateThread{}; }

PETHREAD PsGetCurrentThread() {
  if (t_current.object == nullptr) {
    t_current.object = NewThreadObject();
    if (t_current.object == nullptr) KeBugCheckEx(0x7D /* INSTALL_MORE_MEMORY */, 0, 0, 0, 0);
    t_current.object->ThreadId = CurrentThreadId();
    t_current.ownsReference = true;
  }
  return t_current.object;
}

HANDLE PsGetCurrentThreadId() { return reinterpret_cast<HANDLE>(CurrentThreadId()); }

HANDLE PsGetCurrentProcessId() {
  const zv::CallerIdentity* requestor = zvnt::CurrentRequestor();
  return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(requestor != nullptr ? requestor->ProcessId : getpid()));
}
