// System work items: routines that run at PASSIVE_LEVEL on the system's worker threads. A device work item
// keeps its device object referenced from queueing until its routine has returned.
#pragma once

#include "platform/nt/kernel_types.h"

struct DEVICE_OBJECT;

enum WORK_QUEUE_TYPE { CriticalWorkQueue = 0, DelayedWorkQueue = 1, HyperCriticalWorkQueue = 2 };

using PWORKER_THREAD_ROUTINE = void (*)(PVOID parameter);

struct WORK_QUEUE_ITEM {
  LIST_ENTRY List;
  PWORKER_THREAD_ROUTINE WorkerRoutine;
  PVOID Parameter;
};
using PWORK_QUEUE_ITEM = WORK_QUEUE_ITEM*;

void ExInitializeWorkItem(PWORK_QUEUE_ITEM item, PWORKER_THREAD_ROUTINE routine, PVOID parameter);
void ExQueueWorkItem(PWORK_QUEUE_ITEM item, WORK_QUEUE_TYPE queueType);

struct IO_WORKITEM;
using PIO_WORKITEM = IO_WORKITEM*;
using PIO_WORKITEM_ROUTINE = void (*)(DEVICE_OBJECT* device, PVOID context);

PIO_WORKITEM IoAllocateWorkItem(DEVICE_OBJECT* device);
void IoFreeWorkItem(PIO_WORKITEM item);
void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE queueType, PVOID context);

namespace zvnt {
// Waits until no work item is queued or running; false when that took longer than `limitMs` of real time.
bool WaitForSystemWorkersIdle(ULONG limitMs = 30000);
// Starts the worker threads now, each with its thread object; false when they were not all there within
// `limitMs`. A test that counts memory starts them before it counts.
bool StartSystemWorkers(ULONG limitMs = 30000);
}  // namespace zvnt
