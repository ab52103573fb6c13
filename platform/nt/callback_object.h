// Callback objects: named points at which the system announces events and drivers register routines. The
// system's own objects ("\Callback\PowerState") exist from the start and are never deleted; tests announce sleep
// and resume through the power-state object as the system does.
#pragma once

#include "platform/nt/object_manager.h"

struct CALLBACK_OBJECT;
using PCALLBACK_OBJECT = CALLBACK_OBJECT*;
using PCALLBACK_FUNCTION = void (*)(PVOID callbackContext, PVOID argument1, PVOID argument2);

// Argument 1 of the power-state announcements.
constexpr ULONG_PTR PO_CB_SYSTEM_POWER_POLICY = 0;
constexpr ULONG_PTR PO_CB_AC_STATUS = 1;
constexpr ULONG_PTR PO_CB_BUTTON_COLLISION = 2;
constexpr ULONG_PTR PO_CB_SYSTEM_STATE_LOCK = 3;

// Opens the object the attributes name (OBJ_CASE_INSENSITIVE compares without case), or creates it with
// `create` (a nameless one always). The caller holds one reference and drops it with ObDereferenceObject.
// STATUS_OBJECT_NAME_NOT_FOUND without `create` for an unknown name; STATUS_INSUFFICIENT_RESOURCES without pool.
NTSTATUS ExCreateCallback(PCALLBACK_OBJECT* callbackObject, POBJECT_ATTRIBUTES attributes, BOOLEAN create,
                          BOOLEAN allowMultipleCallbacks);
// A registration to pass to ExUnregisterCallback; nullptr without pool, or when the object takes one routine
// only and has it.
PVOID ExRegisterCallback(PCALLBACK_OBJECT callbackObject, PCALLBACK_FUNCTION function, PVOID callbackContext);
// Returns once no announcement runs the routine any more.
void ExUnregisterCallback(PVOID registration);
// Runs every registered routine in registration order, at PASSIVE_LEVEL.
void ExNotifyCallback(PVOID callbackObject, PVOID argument1, PVOID argument2);

namespace zvnt {

// The system-state lock announcements of the power-state object: before sleep (argument 2 = 0) and after
// resume (argument 2 = 1).
void AnnounceSleep();
void AnnounceResume();

}  // namespace zvnt
