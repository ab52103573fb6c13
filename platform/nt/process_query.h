// Processes as a driver asks about them: look one up by id, open a kernel handle to it, and query its image
// file name. The model keeps no process table: the host answers through providers the system installs. An open
// made for the caller (UserMode) is refused, STATUS_ACCESS_DENIED, unless the thread's requestor is privileged
// or owns the process.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/nt/object_manager.h"
#include "platform/nt/process_notify.h"

enum PROCESSINFOCLASS : ULONG {
  ProcessImageFileName = 27,  // a UNICODE_STRING followed by its characters and a NUL
};

constexpr ACCESS_MASK PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

// The process object type; an open handle to a process is of this type.
extern POBJECT_TYPE* PsProcessType;

// A referenced process object for `processId`; STATUS_INVALID_PARAMETER when there is no such process.
// The caller releases it with ObDereferenceObject. PASSIVE_LEVEL.
NTSTATUS PsLookupProcessByProcessId(HANDLE processId, PEPROCESS* process);

// ProcessImageFileName only (other classes: STATUS_INVALID_INFO_CLASS). The name is the kernel's: a device
// name ("\Device\HarddiskVolume2\bin\app") for an image on a volume. *returnLength (when given) gets the bytes
// the answer needs; STATUS_INFO_LENGTH_MISMATCH when `length` is less. A process that ended after it was
// opened has an empty name. PASSIVE_LEVEL.
NTSTATUS ZwQueryInformationProcess(HANDLE process, PROCESSINFOCLASS infoClass, PVOID info, ULONG length,
                                   PULONG returnLength);

namespace zvnt {

// What the host knows of a process: STATUS_SUCCESS with its image name as the kernel gives it (empty when the
// process runs no file), STATUS_INVALID_CID when there is no such process, or the failure that stopped it.
using ProcessImageProvider = std::function<NTSTATUS(ULONG processId, std::u16string& imageName)>;

// Installs `provider`; an empty one removes it. Without a provider the model knows no process.
void SetProcessImageProvider(ProcessImageProvider provider);

// The uid a process runs as, as the host shows it to other users; nullopt when the host cannot tell.
using ProcessOwnerProvider = std::function<std::optional<ULONG>(ULONG processId)>;

// Installs `provider`; an empty one removes it. Without one, only privileged requestors open processes.
void SetProcessOwnerProvider(ProcessOwnerProvider provider);

}  // namespace zvnt
