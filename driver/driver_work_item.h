// Running a routine of the driver in a system worker thread when a path cannot go on at its IRQL.
#pragma once

#include "platform/nt/irp.h"
#include "platform/nt/work_item.h"

// Called with 1 (from a work item), the device and the two arguments.
using PWORK_ITEM_ROUTINE = void (*)(ULONG fromWorkItem, PDEVICE_OBJECT device, PVOID first, PVOID second);
// The rest of a request's completion: called with 0 inline or 1 from a work item. From a work item it
// completes the request itself; inline its result is the completion routine's status.
using PWORK_COMPLETION_ROUTINE = NTSTATUS (*)(ULONG fromWorkItem, PDEVICE_OBJECT device, PIRP request, PVOID data);

class CWorkItem {
 public:
  // True when queued; the routine then runs once at passive level.
  static bool PendExecution(PDEVICE_OBJECT device, PWORK_ITEM_ROUTINE routine, PVOID first, PVOID second,
                            WORK_QUEUE_TYPE queueType);
  // At passive level runs the routine at once and *status is its result. Above, queues it on the delayed
  // queue and *status is STATUS_MORE_PROCESSING_REQUIRED. False (and *status untouched) when no work item can
  // be had: the caller still owns the request.
  static bool Completion(PDEVICE_OBJECT device, NTSTATUS* status, PWORK_COMPLETION_ROUTINE routine, PIRP request,
                         PVOID data);

 private:
  static bool Queue(PDEVICE_OBJECT device, PWORK_ITEM_ROUTINE routine, PWORK_COMPLETION_ROUTINE completion,
                    PVOID first, PVOID second, WORK_QUEUE_TYPE queueType);
  static void Run(PDEVICE_OBJECT device, PVOID context);

  PWORK_ITEM_ROUTINE m_routine;
  PWORK_COMPLETION_ROUTINE m_completion;
  PVOID m_first;
  PVOID m_second;
  PIO_WORKITEM m_item;
};
