/*
 * Keeps a fixed table of process routines, plain and extended together, and calls them in slot
 * order. Both registration functions go through Change, and both reports go through Deliver, under
 * the same mutex. A routine that registers, removes or reports would therefore lock that mutex
 * again.
 */
#include "platform/nt/process_notify.h"

#include <mutex>

#include "platform/nt/irql.h"

namespace {

constexpr ULONG kMaxRoutines = 64;

// Exactly one pointer is set in a used slot, and Deliver picks the form of the call by it.
struct Registration {
  PCREATE_PROCESS_NOTIFY_ROUTINE Plain;
  PCREATE_PROCESS_NOTIFY_ROUTINE_EX Extended;
};

// Routines run with the lock held, so that a removal waits for a running one.
struct Registrations {
  std::mutex lock;
  Registration slots[kMaxRoutines] = {};
  ULONG count = 0;
};

Registrations& Registered() {
  static auto* r = new Registrations;
  return *r;
}

NTSTATUS Change(const Registration& wanted, bool remove, const char* what) {
  zvnt::AssertIrqlAtMost(PASSIVE_LEVEL, what);
  if (wanted.Plain == nullptr && wanted.Extended == nullptr) return STATUS_INVALID_PARAMETER;
  Registrations& r = Registered();
  std::lock_guard<std::mutex> g(r.lock);
  // The count itself means not found, as used slots end just before it.
  ULONG found = r.count;
  for (ULONG i = 0; i < r.count; ++i) {
    if (r.slots[i].Plain == wanted.Plain && r.slots[i].Extended == wanted.Extended) found = i;
  }
  if (remove) {
    if (found == r.count) return STATUS_PROCEDURE_NOT_FOUND;
    // Closes the gap so that order is kept: removing slot 0 of three moves slots 1 and 2 down,
    // clears slot 2 and leaves a count of 2.
    for (ULONG i = found + 1; i < r.count; ++i) r.slots[i - 1] = r.slots[i];
    r.slots[--r.count] = Registration{};
    return STATUS_SUCCESS;
  }
  if (found != r.count || r.count == kMaxRoutines) return STATUS_INVALID_PARAMETER;
  r.slots[r.count++] = wanted;
  return STATUS_SUCCESS;
}

// Every routine hears of the process; `info` is nullptr when it ends.
void Deliver(HANDLE parentId, HANDLE processId, PPS_CREATE_NOTIFY_INFO info) {
  // Lives on the stack for this delivery only, so a routine must not keep the pointer.
  EPROCESS process{processId};
  Registrations& r = Registered();
  std::lock_guard<std::mutex> g(r.lock);
  for (ULONG i = 0; i < r.count; ++i) {
    if (r.slots[i].Plain != nullptr) {
      r.slots[i].Plain(parentId, processId, info != nullptr);
    } else {
      r.slots[i].Extended(&process, processId, info);
    }
  }
}

}  // namespace

NTSTATUS PsSetCreateProcessNotifyRoutine(PCREATE_PROCESS_NOTIFY_ROUTINE routine, BOOLEAN remove) {
  return Change(Registration{routine, nullptr}, remove != FALSE, "PsSetCreateProcessNotifyRoutine");
}

NTSTATUS PsSetCreateProcessNotifyRoutineEx(PCREATE_PROCESS_NOTIFY_ROUTINE_EX routine, BOOLEAN remove) {
  return Change(Registration{nullptr, routine}, remove != FALSE, "PsSetCreateProcessNotifyRoutineEx");
}

namespace zvnt {

NTSTATUS ReportProcessCreate(HANDLE parentId, HANDLE processId, PCUNICODE_STRING imageFileName) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "ReportProcessCreate");
  PS_CREATE_NOTIFY_INFO info{};
  info.Size = sizeof info;
  info.ParentProcessId = parentId;
  info.CreatingThreadId = CLIENT_ID{parentId, nullptr};
  info.ImageFileName = imageFileName;
  info.CreationStatus = STATUS_SUCCESS;
  Deliver(parentId, processId, &info);
  // All extended routines share one info: a refusal does not stop delivery, and a later routine
  // can overwrite the status, so the last value written is returned.
  return info.CreationStatus;
}

void ReportProcessExit(HANDLE parentId, HANDLE processId) {
  AssertIrqlAtMost(PASSIVE_LEVEL, "ReportProcessExit");
  Deliver(parentId, processId, nullptr);
}

}  // namespace zvnt
