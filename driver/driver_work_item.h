// Running a routine of the driver in a system worker thread when a path cannot go on at its IRQL.
#pragma once

#include "platform/nt/device_object.h"
#include "platform/nt/work_item.h"

// Called with 1 (from a work item), the device and the two arguments.
using PWORK_ITEM_ROUTINE = void (*)(ULONG fromWorkItem, PDEVICE_OBJECT device, PVOID first, PVOID second);

class CWorkItem {
 public:
  // True when queued; the routine then runs once at passive level.
  static bool PendExecution(PDEVICE_OBJECT device, PWORK_ITEM_ROUTINE routine, PVOID first, PVOID second,
                            WORK_QUEUE_TYPE queueType);

 private:
  static void Run(PDEVICE_OBJECT device, PVOID context);

  PWORK_ITEM_ROUTINE m_routine;
  PVOID m_first;
  PVOID m_second;
  PIO_WORKITEM m_item;
};
