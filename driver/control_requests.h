// The driver's side of each served control code, after the dispatch checked the lengths and copied the input.
// Replies are written into the request's output buffer, which may be the buffer the input came in.
#pragma once

#include "platform/base/caller_identity.h"
#include "driver/control_handlers.h"
#include "driver/control_records.h"

namespace zv {

// Longest measurement a caller may ask for; the control panel asks for 5 and 20 seconds.
inline constexpr ULONG MEASURE_MAX_DURATION_MS = 60000;

NTSTATUS OnLookupCache(ControlHandlers& h);
NTSTATUS OnResetCache(ControlHandlers& h);
NTSTATUS OnGetStat(ControlHandlers& h, DioStat& reply);
NTSTATUS OnGetJornal(ControlHandlers& h, DioJornal& reply);
NTSTATUS OnSetParams(ControlHandlers& h, const DioSetParams& params);
NTSTATUS OnPreloadFile(ControlHandlers& h, const WCHAR (&path)[DIO_PATH_CHARS], const CallerIdentity& caller);
NTSTATUS OnEnumVolumesEx(ControlHandlers& h, DioVolumeList& reply);
NTSTATUS OnToggleVolume(ControlHandlers& h, VolumeId id);
NTSTATUS OnGetVolumeInfo(ControlHandlers& h, VolumeId id, DioVolumeInfo& reply);
NTSTATUS OnGetVersion(ULONG& reply);
NTSTATUS OnGetProcessName(ControlHandlers& h, ULONG processId, DioProcessName& reply);
NTSTATUS OnGetUnmanagedMemory(ControlHandlers& h, DioUnmanagedMemory& reply);
NTSTATUS OnSetVolumeHints(ControlHandlers& h, const DioVolumeHints& hints);
// Writes only the first 12 bytes of the reply.
NTSTATUS OnMeasureSpeed(ControlHandlers& h, const DioMeasureSpeedIn& request, DioMeasureSpeedOut& reply);

}  // namespace zv
