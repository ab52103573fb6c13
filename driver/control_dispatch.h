// DeviceIoControlDispatch: one control request, from either of the control device's two entries.
#pragma once

#include "platform/base/caller_identity.h"
#include "driver/control_handlers.h"
#include "platform/base/ntstatus.h"

namespace zv {

enum class ControlPath {
  Request,  // an ordinary request: one system buffer, both input and output
  Fast,     // the fast path: the caller's own buffers; a failure sends the request again as an ordinary one
};

// What a code with side effects answers on the fast path, so that they run once, on the request path.
inline constexpr NTSTATUS NOT_ON_FAST_PATH = STATUS_MORE_PROCESSING_REQUIRED;

struct ControlStatus {
  NTSTATUS Status = STATUS_NOT_IMPLEMENTED;
  ULONG_PTR Information = 0;  // bytes of the reply
};

// Takes no lock and keeps no state. The input is read exactly once, into a private copy, before anything
// acts on it; output and input may be the same buffer.
ControlStatus DeviceIoControlDispatch(ControlHandlers& handlers, ULONG ioControlCode, const void* inputBuffer,
                                      ULONG inputBufferLength, void* outputBuffer, ULONG outputBufferLength,
                                      const CallerIdentity& caller, ControlPath path);

}  // namespace zv
