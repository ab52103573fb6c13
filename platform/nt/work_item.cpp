/*
 * Runs queued routines on four detached threads that share one list, one lock and two condition
 * variables. Device work items are layered on plain ones: queueing references the device, and
 * RunIoWorkItem, the routine the worker sees, drops that reference after the caller's routine has
 * returned. The threads start with the first queued item. An item must be initialised before it is
 * queued and must not be queued again while it is still in the list.
 */
#include "platform/nt/work_item.h"

#include <chrono>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/nt/bugcheck.h"
#include "platform/nt/device_object.h"
#include "platform/nt/irql.h"
#include "platform/nt/object_manager.h"
#include "platform/nt/pool.h"
#include "platform/nt/system_thread.h"
#include "platform/nt/thread_state.h"

struct IO_WORKITEM {
  WORK_QUEUE_ITEM Item;
  DEVICE_OBJECT* Device;
  PIO_WORKITEM_ROUTINE Routine;
  PVOID Context;
};

namespace {

constexpr int kWorkerThreads = 4;
constexpr ULONG kWorkItemTag = zvnt::PoolTag("IoWk");

struct WorkerPool {
  std::mutex lock;
  std::condition_variable work;
  std::condition_variable idle;
  // An empty list points at itself, so the pool must stay at one address.
  LIST_ENTRY queue = {&queue, &queue};
  int running = 0;
  bool started = false;

  // The lock is held.
  void Start() {
    if (started) return;
    started = true;
    for (int i = 0; i < kWorkerThreads; ++i) std::thread([this] { Run(); }).detach();
  }

  void Run() {
    std::unique_lock<std::mutex> lk(lock);
    for (;;) {
      work.wait(lk, [this] { return !IsListEmpty(&queue); });
      // Taking the item off the list and raising the running count happen under one hold of the
      // lock, so a thread waiting for idleness cannot see an empty queue while an item is about to
      // run.
      auto* item = CONTAINING_RECORD(RemoveHeadList(&queue), WORK_QUEUE_ITEM, List);
      ++running;
      lk.unlock();
      item->WorkerRoutine(item->Parameter);  // the item may be gone once its routine returns
      // A routine must give the thread back as it got it, since a raised IRQL or an open critical
      // region would carry over into the next item. The item's address is passed on only as a
      // number.
      if (KeGetCurrentIrql() != PASSIVE_LEVEL || zvnt::CriticalRegionDepth() != 0) {
        KeBugCheckEx(0xE1 /* WORKER_THREAD_RETURNED_AT_BAD_IRQL */, reinterpret_cast<ULONG_PTR>(item),
                     KeGetCurrentIrql(), static_cast<ULONG_PTR>(zvnt::CriticalRegionDepth()), 0);
      }
      lk.lock();
      --running;
      if (running == 0 && IsListEmpty(&queue)) idle.notify_all();
    }
  }
};

WorkerPool& Workers() {
  static auto* pool = new WorkerPool;  // its threads run until the process ends
  return *pool;
}

void RunIoWorkItem(PVOID parameter) {
  auto* item = static_cast<IO_WORKITEM*>(parameter);
  // Copied first, because the routine may free the work item.
  DEVICE_OBJECT* device = item->Device;
  item->Routine(device, item->Context);
  ObDereferenceObject(device);
}

}  // namespace

void ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine, PVOID parameter) {
  item->List.Flink = item->List.Blink = nullptr;
  item->WorkerRoutine = routine;
  item->Parameter = parameter;
}

// The queue type is ignored: items of every type go to the tail of the same list.
void ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE) {
  zvnt::AssertIrqlAtMost(DISPATCH_LEVEL, "ExQueueWorkItem");
  WorkerPool& w = Workers();
  std::lock_guard<std::mutex> g(w.lock);
  w.Start();
  InsertTailList(&w.queue, &item->List);
  w.work.notify_one();
}

PIO_WORKITEM IoAllocateWorkItem(DEVICE_OBJECT* device) {
  auto* item = static_cast<IO_WORKITEM*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(IO_WORKITEM), kWorkItemTag));
  if (item == nullptr) return nullptr;
  ExInitializeWorkItem(&item->Item, &RunIoWorkItem, item);
  item->Device = device;
  item->Routine = nullptr;
  item->Context = nullptr;
  return item;
}

void IoFreeWorkItem(PIO_WORKITEM item) { ExFreePoolWithTag(item, kWorkItemTag); }

void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queueType, PVOID context) {
  // Referenced before queueing, as a worker may run the routine and drop the reference before
  // ExQueueWorkItem returns.
  ObReferenceObject(item->Device);
  item->Routine = routine;
  item->Context = context;
  ExQueueWorkItem(&item->Item, queueType);
}

namespace zvnt {

bool WaitForSystemWorkersIdle(ULONG limitMs) {
  WorkerPool& w = Workers();
  std::unique_lock<std::mutex> lk(w.lock);
  return w.idle.wait_for(lk, std::chrono::milliseconds(limitMs),
                         [&] { return w.running == 0 && IsListEmpty(&w.queue); });
}

bool StartSystemWorkers(ULONG limitMs) {
  // One item per worker, each held until all have arrived, so that every worker runs one and makes its object.
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    int arrived = 0;
    std::chrono::steady_clock::time_point deadline;
  };
  struct Visit {
    WORK_QUEUE_ITEM item;
    // Shared, because the caller can time out and return while workers still use the gate.
    std::shared_ptr<Gate> gate;
  };
  auto gate = std::make_shared<Gate>();
  gate->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (int i = 0; i < kWorkerThreads; ++i) {
    auto* visit = new Visit{{}, gate};
    ExInitializeWorkItem(&visit->item, [](PVOID parameter) {
      // Declared before the lock so that it is destroyed after it: freeing the visit may free the
      // gate and its mutex.
      std::unique_ptr<Visit> self(static_cast<Visit*>(parameter));
      PsGetCurrentThread();
      Gate& g = *self->gate;
      std::unique_lock<std::mutex> lk(g.lock);
      ++g.arrived;
      g.changed.notify_all();
      // A waiting worker cannot take a second item, so four arrivals mean four different workers.
      g.changed.wait_until(lk, g.deadline, [&] { return g.arrived >= kWorkerThreads; });
    }, visit);
    ExQueueWorkItem(&visit->item, DelayedWorkQueue);
  }
  std::unique_lock<std::mutex> lk(gate->lock);
  return gate->changed.wait_until(lk, gate->deadline, [&] { return gate->arrived >= kWorkerThreads; });
}

}  // namespace zvnt
