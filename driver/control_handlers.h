// What the control requests need from the rest of the driver: the trace channel, the time base, the cache
// manager, the change journal, the driver settings, the volume table, the unmanaged-memory checker, the
// process query and the file preloader. The control device implements it by forwarding to those objects;
// the request steps themselves live in control_requests.cpp.
#pragma once

#include <string_view>

#include "platform/base/caller_identity.h"
#include "driver/control_records.h"
#include "driver/volume_id.h"
#include "platform/base/ntstatus.h"

namespace zv {

inline constexpr ULONG TRACE_INFO = 1;
inline constexpr ULONG TRACE_WARNING = 2;
inline constexpr ULONG TRACE_ERROR = 3;

// What the volume table answers to a measurement command, as (seek, speed, progress).
struct MeasureReply {
  ULONG SeekTime = 0;
  ULONG ReadSpeed = 0;
  ULONG Progress = DIO_MS_DONE;
};

enum class ProcessImageResult {
  Named,           // the native image name was written
  OldSystem,       // the system cannot tell image names
  NoQueryRoutine,  // the process-information routine could not be bound at start-up
  NoProcess,
  OpenFailed,
  QueryFailed,     // the query returned a failure status
  QueryRaised,     // the query raised an exception
};

class ControlHandlers {
 public:
  virtual ~ControlHandlers() = default;

  // Trace channel: `text` at `level`, followed by `wideTail` when it is not empty.
  virtual void TraceText(ULONG level, std::string_view text, std::u16string_view wideTail) = 0;
  // Time since system start in 100-ns units, counted in clock ticks.
  virtual LONGLONG Uptime() = 0;

  // Cache manager.
  virtual void SetCaching(bool on) = 0;
  virtual bool IsCachingOn() = 0;
  // Through EnumVolumes: every volume filter looks for its cache file and loads it (mount mode 2).
  virtual void LoadAllCaches() = 0;
  virtual void PostReleaseAll() = 0;
  // Returns once the manager's thread has handled everything posted before, or after `timeoutMs`.
  virtual void PostBarrier(ULONG timeoutMs) = 0;
  virtual void PostVerify() = 0;
  // The statistics image; its Now field holds the start of the running busy period, or 0.
  virtual void CopyStatImage(DioStat& image) = 0;
  // Whole 10-minute periods without a journal collection, as of the journal's last addition.
  virtual ULONG IdlePeriods() = 0;
  virtual void SetPowerSave(bool on) = 0;
  // The cache file's path within a volume (a folder and an 8.3 name).
  virtual std::u16string_view CacheFilePath() = 0;

  // Change journal: the collection (CChangeJournal:GetData). `reply` arrives cleared. Notes the collection
  // time, resets the idle periods, waits at most 3 s for the journal's thread; a timeout is a success with
  // Count 0; above APC level it fails with STATUS_INVALID_LEVEL. Count never exceeds DIO_JORNAL_RECORDS.
  virtual NTSTATUS CollectJournal(DioJornal& reply) = 0;

  // Driver settings.
  virtual void SetTraceLevel(ULONG level) = 0;
  virtual void SetKeepTimeout(ULONG fiveSecondUnits) = 0;

  // Volume table. An id that names no volume changes nothing.
  virtual void ToggleVolume(VolumeId id) = 0;
  // Masks and slots; `list` arrives cleared with CachePath already set.
  virtual void FillVolumeList(DioVolumeList& list) = 0;
  // `reply` arrives cleared; STATUS_NOT_FOUND when the id names no volume.
  virtual NTSTATUS GetVolumeInformation(VolumeId id, DioVolumeInfo& reply) = 0;
  virtual void SetFillLevel(VolumeId id, ULONG fillLevel) = 0;
  // Start (DIO_MS_START), poll (1 to 99) or stop (DIO_MS_STOP and above). At most one measurement runs per
  // volume: a start while one runs starts nothing and answers as a poll. An unknown id answers (0, 0, 100).
  virtual MeasureReply MeasureCommand(VolumeId id, ULONG command, ULONG durationMs) = 0;
  // Replaces the volume device name that prefixes `nativePath` by the drive letter and colon (or "?:");
  // writes at most DIO_PATH_CHARS - 1 characters and a NUL. False when no volume matches.
  virtual bool NativeToDosPath(std::u16string_view nativePath, WCHAR (&dosPath)[DIO_PATH_CHARS]) = 0;

  // Unmanaged memory: runs the check once if it has not run and fills `reply`; false when the driver has no
  // checker (then `reply` is left alone).
  virtual bool QueryUnmanagedMemory(DioUnmanagedMemory& reply) = 0;

  // The native image name of a process (for example \Device\HarddiskVolume2\Windows\explorer.exe), at most
  // DIO_PATH_CHARS - 1 characters and a NUL, into `nativeName` when the result is Named; `queryStatus` is set
  // when the result is QueryFailed.
  virtual ProcessImageResult QueryProcessImage(ULONG processId, WCHAR (&nativeName)[DIO_PATH_CHARS],
                                               NTSTATUS& queryStatus) = 0;

  // Reads the file `ntName` ("\??\" and a drive path "X:\...", at most 259 characters) once from start to
  // end, so that its content passes through the system file cache. The driver's rights must not stand in
  // for the caller's: open only a regular file that `caller` may read. Open it synchronous and buffered,
  // sharing read, write and delete, with FILE_ATTRIBUTE_OFFLINE; read in 256 KiB rounded up to the sector
  // size. Every failure is traced, and the file is closed on every path once it was opened, also when the
  // read buffer cannot be had. Never fails the request.
  virtual void PreloadFile(std::u16string_view ntName, const CallerIdentity& caller) = 0;
};

}  // namespace zv
