#include "driver/batch_processor.h"

#include <new>
#include <thread>

#include "driver/driver_pool.h"
#include "driver/trace_channel.h"
#include "platform/nt/irql.h"

// What the worker thread shares with its owner; it outlives the ring and the event so that a queue call racing
// with Stop finds the stop flag rather than freed memory.
struct CBatchProcessor::Context {
  CMessageRing ring;
  PKEVENT wake = nullptr;
  std::atomic<bool> stopped{false};   // no more messages are accepted
  std::atomic<LONG> queuers{0};       // queue calls past the stop check
  std::atomic<bool> closed{false};    // every accepted message is in the ring: the thread may end
  std::atomic<bool> abandoned{false};  // nobody can join the thread: it frees the context itself
  CBatchProcessor* owner = nullptr;
  BATCH_ROUTINE routine = nullptr;
  PVOID userValue = nullptr;
};

CBatchProcessor::~CBatchProcessor() {
  Stop();
  if (m_context != nullptr) FreeContext(m_context);
}

void CBatchProcessor::ProcessMessage(PVOID) {}

void CBatchProcessor::FreeContext(Context* context) {
  context->ring.Delete();
  ZvFreePool(context->wake);
  context->~Context();
  ZvFreePool(context);
}

bool CBatchProcessor::Initialize(ULONG ringSize, BATCH_ROUTINE routine, PVOID userValue) {
  PAGED_CODE();
  if (m_context != nullptr) return false;
  void* memory = ZvAllocatePool(sizeof(Context));
  Context* context = memory == nullptr ? nullptr : new (memory) Context;
  if (context == nullptr || !context->ring.Create(ringSize)) {
    etrace.Write(TRACE_ERROR, "CBatchProcessor:Initialize: Cannot initialize m_Context\n");
    if (context != nullptr) FreeContext(context);
    return false;
  }
  context->owner = this;
  context->routine = routine;
  context->userValue = userValue;

  context->wake = static_cast<PKEVENT>(ZvAllocatePool(sizeof(KEVENT)));
  if (context->wake == nullptr) {
    etrace.Write(TRACE_ERROR, "CBatchProcessor:Initialize: Cannot create event\n");
    FreeContext(context);
    return false;
  }
  KeInitializeEvent(context->wake, SynchronizationEvent, FALSE);

  HANDLE handle = nullptr;
  if (!NT_SUCCESS(PsCreateSystemThread(&handle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, &ThreadMain, context))) {
    etrace.Write(TRACE_ERROR, "CBatchProcessor:Initialize: Cannot create thread\n");
    FreeContext(context);
    return false;
  }
  PVOID thread = nullptr;
  const NTSTATUS status = ObReferenceObjectByHandle(handle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &thread,
                                                    nullptr);
  ZwClose(handle);
  if (!NT_SUCCESS(status)) {
    // The thread runs and cannot be joined: it ends on its own and takes the context with it.
    context->abandoned.store(true);
    context->stopped.store(true);
    context->closed.store(true);
    KeSetEvent(context->wake, IO_NO_INCREMENT, FALSE);
    etrace.Write(TRACE_ERROR, "CBatchProcessor:Initialize: Cannot create thread object\n");
    return false;
  }
  m_thread = static_cast<PKTHREAD>(thread);
  m_context = context;
  return true;
}

bool CBatchProcessor::Queue(PVOID message) {
  Context* context = m_context;
  if (context == nullptr) return false;
  context->queuers.fetch_add(1);
  if (context->stopped.load()) {
    context->queuers.fetch_sub(1);
    return false;
  }
  const bool queued = context->ring.Put(message);
  if (queued) KeSetEvent(context->wake, IO_NO_INCREMENT, FALSE);
  context->queuers.fetch_sub(1);
  if (!queued) etrace.Write(TRACE_WARNING, "CBatchWorkItem:Queue: Index array overflow\n");
  return queued;
}

void CBatchProcessor::Stop() {
  Context* context = m_context;
  if (context == nullptr || m_thread == nullptr) return;
  PAGED_CODE();
  context->stopped.store(true);
  // A queue call that passed the stop check is at most a ring placement and a signal away from done.
  while (context->queuers.load() != 0) std::this_thread::yield();
  context->closed.store(true);
  KeSetEvent(context->wake, IO_NO_INCREMENT, FALSE);
  KeWaitForSingleObject(m_thread, Executive, KernelMode, FALSE, nullptr);
  ObDereferenceObject(m_thread);
  m_thread = nullptr;
  context->ring.Delete();
  ZvFreePool(context->wake);
  context->wake = nullptr;
}

void CBatchProcessor::Handle(Context* context) {
  while (PVOID message = context->ring.Take()) {
    if (context->routine != nullptr) {
      context->routine(context->userValue, message);
    } else {
      context->owner->ProcessMessage(message);
    }
  }
}

void CBatchProcessor::ThreadMain(PVOID parameter) {
  auto* context = static_cast<Context*>(parameter);
  for (;;) {
    KeWaitForSingleObject(context->wake, Executive, KernelMode, FALSE, nullptr);
    if (context->closed.load()) break;
    Handle(context);
  }
  if (context->abandoned.load()) {
    FreeContext(context);
    return;
  }
  Handle(context);  // what was queued before the stop
}
