// System threads on POSIX threads. A thread object is a waitable kernel object: it becomes signalled when its
// thread ends, which is how a creator joins it (reference the object, wait for it, dereference it).
#pragma once

#include "platform/nt/dispatcher.h"
#include "platform/nt/object_manager.h"

using PKSTART_ROUTINE = void (*)(PVOID context);

struct KTHREAD {
  DISPATCHER_HEADER Header;
  ULONG_PTR ThreadId;
};
using ETHREAD = KTHREAD;
using PKTHREAD = KTHREAD*;
using PETHREAD = KTHREAD*;

struct CLIENT_ID {
  HANDLE UniqueProcess;
  HANDLE UniqueThread;
};
using PCLIENT_ID = CLIENT_ID*;

extern POBJECT_TYPE* PsThreadType;

// The thread starts at PASSIVE_LEVEL in `routine(context)`; *threadHandle is a kernel handle to close.
NTSTATUS PsCreateSystemThread(PHANDLE threadHandle, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes,
                              HANDLE processHandle, PCLIENT_ID clientId, PKSTART_ROUTINE routine, PVOID context);
// Ends the calling system thread; does not return.
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS exitStatus);

PETHREAD PsGetCurrentThread();
HANDLE PsGetCurrentThreadId();
// The process that the calling thread acts for (requestor.h), else the daemon's own.
HANDLE PsGetCurrentProcessId();
