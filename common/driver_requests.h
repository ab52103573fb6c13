// The request shapes the programs send, one per pair of records.
//
//   ZenvaroCP       SetParamsRequest (TrySet), SignalRequest (Signal, TrySignal), VolumeListRequest and
//                   StatRequest (Query, TryQuery), VersionRequest, UnmanagedMemoryRequest (TryQuery),
//                   ToggleVolumeRequest (TrySet), VolumeInfoRequest and MeasureSpeedRequest (TryTransact)
//   ZenvrSvc        VolumeHintsRequest, ToggleVolumeRequest (TrySet), VolumeListRequest and StatRequest
//                   (Query, TryQuery), JornalRequest (TryQuery), SignalRequest (Signal, TrySignal),
//                   ProcessNameRequest (TryTransact)
//   Usagelens       VolumeListRequest (TryQuery)
//   Stashlens       SignalRequest (Signal, TrySignal)
//   ZenvaroMeasure  PreloadFileRequest (TrySet), JornalRequest (TryQuery), SignalRequest (TrySignal),
//                   StatRequest (Query)
#pragma once

#include <cstddef>

#include "common/driver_request.h"
#include "driver/control_codes.h"
#include "driver/control_records.h"
#include "driver/volume_id.h"

namespace zv {

#pragma pack(push, 1)
// The in-record of DIO_NT_PRELOAD_FILE: a drive path, NUL-terminated.
struct PreloadFileName {
  WCHAR Path[DIO_PATH_CHARS];
};
#pragma pack(pop)
static_assert(sizeof(PreloadFileName) == 520);
static_assert(offsetof(PreloadFileName, Path) == 0);

using SignalRequest = DriverRequest<>;
using SetParamsRequest = DriverRequest<DioSetParams, NoRecord>;
using VolumeListRequest = DriverRequest<NoRecord, DioVolumeList>;
using StatRequest = DriverRequest<NoRecord, DioStat>;
using VersionRequest = DriverRequest<NoRecord, ULONG>;
using ToggleVolumeRequest = DriverRequest<VolumeId, NoRecord>;
using VolumeInfoRequest = DriverRequest<DioVolumeInfo, DioVolumeInfo>;
using MeasureSpeedRequest = DriverRequest<DioMeasureSpeed, DioMeasureSpeed>;
using UnmanagedMemoryRequest = DriverRequest<NoRecord, DioUnmanagedMemory>;
// Its out-record is never sent.
using VolumeHintsRequest = DriverRequest<DioVolumeHints, DioVolumeHints>;
using JornalRequest = DriverRequest<NoRecord, DioJornal>;
using ProcessNameRequest = DriverRequest<DioProcessName, DioProcessName>;
using PreloadFileRequest = DriverRequest<PreloadFileName, NoRecord>;

}  // namespace zv
