// Process creation and exit notifications: routines a driver registers to learn of every process that starts or
// ends. The system (and tests) report a process with zvnt::ReportProcessCreate and zvnt::ReportProcessExit.
#pragma once

#include "platform/nt/system_thread.h"
#include "platform/nt/unicode_string.h"

// The process a notification is about; only its id is modelled.
struct EPROCESS {
  HANDLE UniqueProcessId;
};
using PEPROCESS = EPROCESS*;

// What an extended routine learns of a process being created. A routine may set CreationStatus to a failure
// to refuse the creation.
struct PS_CREATE_NOTIFY_INFO {
  SIZE_T Size;
  ULONG Flags;
  HANDLE ParentProcessId;
  CLIENT_ID CreatingThreadId;
  PVOID FileObject;
  PCUNICODE_STRING ImageFileName;
  PCUNICODE_STRING CommandLine;
  NTSTATUS CreationStatus;
};
using PPS_CREATE_NOTIFY_INFO = PS_CREATE_NOTIFY_INFO*;

using PCREATE_PROCESS_NOTIFY_ROUTINE = void (*)(HANDLE parentId, HANDLE processId, BOOLEAN create);
// createInfo is nullptr when the process ends.
using PCREATE_PROCESS_NOTIFY_ROUTINE_EX = void (*)(PEPROCESS process, HANDLE processId,
                                                   PPS_CREATE_NOTIFY_INFO createInfo);

// At most 64 routines of both kinds together. Adding a routine that is already registered, or one too many,
// gives STATUS_INVALID_PARAMETER; removing one that is not registered gives STATUS_PROCEDURE_NOT_FOUND. Once a
// removal returned, the routine is not running and is not called again. PASSIVE_LEVEL; not from a routine.
NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE routine, BOOLEAN remove);
NTSTATUS PsSetCreateProcessNotifyRoutineEx(PCREATE_PROCESS_NOTIFY_ROUTINE_EX routine, BOOLEAN remove);

namespace zvnt {

// Calls every registered routine, in registration order, at PASSIVE_LEVEL in the calling thread. A creation
// returns the CreationStatus the extended routines left (STATUS_SUCCESS when none refused).
NTSTATUS ReportProcessCreate(HANDLE parentId, HANDLE processId, PCUNICODE_STRING imageFileName = nullptr);
void ReportProcessExit(HANDLE parentId, HANDLE processId);

}  // namespace zvnt
