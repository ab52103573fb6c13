#include "driver/driver_work_item.h"

#include <new>

#include "driver/lookaside_lists.h"
#include "driver/trace_channel.h"

bool CWorkItem::PendExecution(PDEVICE_OBJECT device, PWORK_ITEM_ROUTINE routine, PVOID first, PVOID second,
                              WORK_QUEUE_TYPE queueType) {
  void* memory = g_Lists.WorkItems->Allocate(sizeof(CWorkItem));
  if (memory == nullptr) return false;
  auto* record = new (memory) CWorkItem;
  record->m_routine = routine;
  record->m_first = first;
  record->m_second = second;
  record->m_item = IoAllocateWorkItem(device);
  if (record->m_item == nullptr) {
    g_Lists.WorkItems->Free(record);
    etrace.Write(TRACE_ERROR, "CWorkItem:PendExecution: Cannot allocate workItem\n");
    return false;
  }
  IoQueueWorkItem(record->m_item, &Run, queueType, record);
  return true;
}

void CWorkItem::Run(PDEVICE_OBJECT device, PVOID context) {
  auto* record = static_cast<CWorkItem*>(context);
  PWORK_ITEM_ROUTINE routine = record->m_routine;
  PVOID first = record->m_first, second = record->m_second;
  PIO_WORKITEM item = record->m_item;
  g_Lists.WorkItems->Free(record);
  routine(1, device, first, second);
  IoFreeWorkItem(item);
}
