/*
 * Moves work to a system worker thread. Queue packs a routine and its arguments into a record from
 * the WorkItems lookaside list, and Run unpacks and calls it on the worker. Just one of m_routine
 * and m_completion is set, which tells Run which one to call. The lookaside lists must exist
 * before anything is queued.
 */
#include "driver/driver_work_item.h"

#include <new>

#include "driver/lookaside_lists.h"
#include "driver/trace_channel.h"
#include "platform/nt/irql.h"

bool CWorkItem::PendExecution(PDEVICE_OBJECT device, PWORK_ITEM_ROUTINE routine, PVOID first, PVOID second,
                              WORK_QUEUE_TYPE queueType) {
  if (Queue(device, routine, nullptr, first, second, queueType)) return true;
  etrace.Write(TRACE_ERROR, "CWorkItem:PendExecution: Cannot allocate workItem\n");
  return false;
}

bool CWorkItem::Completion(PDEVICE_OBJECT device, NTSTATUS* status, PWORK_COMPLETION_ROUTINE routine, PIRP request,
                           PVOID data) {
  if (KeGetCurrentIrql() == PASSIVE_LEVEL) {
    *status = routine(0, device, request, data);
    return true;
  }
  if (!Queue(device, nullptr, routine, request, data, DelayedWorkQueue)) {
    etrace.Write(TRACE_ERROR, "CWorkItem:CompletionWi: Cannot allocate workItem\n");
    return false;
  }
  // The worker may already have completed the request by now, so it must not be touched here or by
  // the caller.
  etrace.Write(TRACE_INFORMATION, "CWorkItem:Completion: Queued to workItem\n");
  *status = STATUS_MORE_PROCESSING_REQUIRED;
  return true;
}

bool CWorkItem::Queue(PDEVICE_OBJECT device, PWORK_ITEM_ROUTINE routine, PWORK_COMPLETION_ROUTINE completion,
                      PVOID first, PVOID second, WORK_QUEUE_TYPE queueType) {
  void* memory = g_Lists.WorkItems->Allocate(sizeof(CWorkItem));
  if (memory == nullptr) return false;
  auto* record = new (memory) CWorkItem;
  record->m_routine = routine;
  record->m_completion = completion;
  record->m_first = first;
  record->m_second = second;
  record->m_item = IoAllocateWorkItem(device);
  if (record->m_item == nullptr) {
    g_Lists.WorkItems->Free(record);
    return false;
  }
  // The fields are set before this call, since Run may start and free the record before it
  // returns.
  IoQueueWorkItem(record->m_item, &Run, queueType, record);
  return true;
}

void CWorkItem::Run(PDEVICE_OBJECT device, PVOID context) {
  auto* record = static_cast<CWorkItem*>(context);
  const CWorkItem copy = *record;
  // Freed before the routine runs, so the record can be reused meanwhile; the rest works on the
  // copy.
  g_Lists.WorkItems->Free(record);
  if (copy.m_completion != nullptr) {
    copy.m_completion(1, device, static_cast<PIRP>(copy.m_first), copy.m_second);
  } else {
    copy.m_routine(1, device, copy.m_first, copy.m_second);
  }
  IoFreeWorkItem(copy.m_item);
}
