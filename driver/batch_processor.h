// A worker thread with its message ring. Any thread (up to DISPATCH_LEVEL) queues messages; the worker hands them,
// one at a time and in queueing order, to the owner's message routine at passive level. A queued message belongs
// to the processor until the routine is handed it; the routine frees it.
#pragma once

#include <atomic>

#include "driver/message_ring.h"
#include "platform/nt/sync_event.h"
#include "platform/nt/system_thread.h"

using BATCH_ROUTINE = void (*)(PVOID userValue, PVOID message);

class CBatchProcessor {
 public:
  CBatchProcessor() = default;
  // Stops the processor if its owner did not; an owner that overrides ProcessMessage must stop it first.
  virtual ~CBatchProcessor();
  CBatchProcessor(const CBatchProcessor&) = delete;
  CBatchProcessor& operator=(const CBatchProcessor&) = delete;

  // `ringSize`: a power of two. A routine given here is used instead of ProcessMessage. True when the thread runs.
  bool Initialize(ULONG ringSize, BATCH_ROUTINE routine = nullptr, PVOID userValue = nullptr);
  // False when the processor is stopped or its ring is full; the caller then keeps its message.
  bool Queue(PVOID message);
  // Refuses further messages, lets the thread hand over everything queued before, and waits for the thread to
  // end; then frees the ring and the event. Passive level, never from the processor's own thread.
  void Stop();

 protected:
  virtual void ProcessMessage(PVOID message);

 private:
  struct Context;
  static void ThreadMain(PVOID context);
  static void Handle(Context* context);
  static void FreeContext(Context* context);

  Context* m_context = nullptr;
  PKTHREAD m_thread = nullptr;
};
