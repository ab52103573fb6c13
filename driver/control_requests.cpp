/*
 * Carries out the control requests by turning a request record into calls on ControlHandlers and
 * filling a fixed-size reply in place. Nothing is kept here between requests; the lasting effects
 * lie behind the handlers. The cache requests depend on call order: switch caching, post the work,
 * then wait at a barrier. Only the journal and volume information requests pass a handler's status
 * on; the others answer success even when a step inside them did not work out.
 */
#include "driver/control_requests.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "driver/control_codes.h"
#include "driver/wide_field.h"

namespace zv {
namespace {

constexpr ULONG BARRIER_TIMEOUT_MS = 3000;
constexpr ULONG TRACE_LEVEL_LIMIT = 5;
constexpr std::u16string_view NT_DOS_PREFIX = u"\\??\\";
constexpr std::u16string_view NOT_SUPPORTED_NAME = u"NOT_SUPPORTED";

__attribute__((format(printf, 3, 4))) void Trace(ControlHandlers& h, ULONG level, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  h.TraceText(level, text, {});
}

// Gives a field's address as raw bytes: in a packed record a WCHAR array may be misaligned, so
// callers get no typed pointer to it.
template <class Record>
void* FieldAt(Record& record, std::size_t offset) {
  return reinterpret_cast<BYTE*>(&record) + offset;
}

std::u16string_view UpToNul(const WCHAR* text, std::size_t chars) {
  const std::u16string_view all(text, chars);
  // Without a NUL, find gives npos and the view spans the whole array; a result of `chars`
  // characters thus means unterminated text.
  return all.substr(0, all.find(u'\0'));
}

// "X:\..." and nothing that could climb out of the volume or name something other than a file on it.
bool IsDrivePath(std::u16string_view path) {
  if (path.size() < 4) return false;
  const WCHAR letter = path[0];
  const bool isLetter = (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
  if (!isLetter || path[1] != u':' || path[2] != u'\\') return false;
  // Components are split at backslashes only, so a slash would let "a/../b" pass as a single name.
  if (path.find(u'/') != std::u16string_view::npos) return false;
  std::u16string_view rest = path.substr(3);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find(u'\\'), rest.size());
    const std::u16string_view component = rest.substr(0, end);
    if (component == u"." || component == u"..") return false;
    // The last component has no backslash after it, so end + 1 is clamped: removing more than the
    // view holds is undefined.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return true;
}

}  // namespace

// Caching goes on before the volumes load their files. The barrier then waits for the work posted
// so far, at most 3 s, while the verification is posted behind it and not waited for.
NTSTATUS OnLookupCache(ControlHandlers& h) {
  Trace(h, TRACE_INFO, "DIO_NT_LOOKUP_CACHE: Lookup cache");
  h.SetCaching(true);
  h.LoadAllCaches();
  h.PostBarrier(BARRIER_TIMEOUT_MS);
  h.PostVerify();
  return STATUS_SUCCESS;
}

NTSTATUS OnResetCache(ControlHandlers& h) {
  Trace(h, TRACE_INFO, "DIO_NT_RESET_CACHE: Reset cache");
  h.SetCaching(false);
  // Posted after caching is off, so that the release is not followed by new caching; the barrier
  // lets the caller go once it is done or 3 s have passed.
  h.PostReleaseAll();
  h.PostBarrier(BARRIER_TIMEOUT_MS);
  return STATUS_SUCCESS;
}

NTSTATUS OnGetStat(ControlHandlers& h, DioStat& reply) {
  h.CopyStatImage(reply);
  // The image keeps only finished busy periods; the running one is added up to now.
  const LONGLONG busyStart = reply.Now;
  // Read after the image was copied, so that it is not earlier than busyStart and the difference
  // stays at 0 or above.
  const LONGLONG now = h.Uptime();
  reply.Now = now;
  // With a start of 1000, now 1500 and 200 stored, the reply says 700; a start of 0 means no
  // period is running.
  if (busyStart > 0) reply.BusyTime = reply.BusyTime + (now - busyStart);
  reply.Flags = h.IdlePeriods() * 2 + (h.IsCachingOn() ? 0 : DIO_STAT_CACHING_OFF);
  return STATUS_SUCCESS;
}

NTSTATUS OnGetJornal(ControlHandlers& h, DioJornal& reply) {
  // The output buffer may still hold the request's bytes; clearing it keeps them out of records
  // the collection leaves unfilled.
  std::memset(&reply, 0, sizeof reply);
  return h.CollectJournal(reply);
}

NTSTATUS OnSetParams(ControlHandlers& h, const DioSetParams& params) {
  const ULONG flags = params.Flags;
  Trace(h, TRACE_INFO, "DIO_NT_SET_PARAMS: Set params 0x%08X", flags);
  if (flags & DIO_SP_MODE) {
    const bool powerSave = params.Mode == DIO_SP_MODE_POWER_SAVE;
    h.SetPowerSave(powerSave);
    Trace(h, TRACE_INFO, "DIO_NT_SET_PARAMS: Set %s mode", powerSave ? "POWER SAVE" : "NORMAL");
  }
  if (flags & DIO_SP_TRACE_LEVEL) {
    const ULONG level = params.TraceLevel;
    // Levels 0 to 4 are applied; a higher one leaves the current level alone.
    if (level < TRACE_LEVEL_LIMIT) h.SetTraceLevel(level);
    Trace(h, TRACE_WARNING, "DIO_NT_SET_PARAMS: Set %u trace level", level);
  }
  if (flags & DIO_SP_KEEP_TIMEOUT) {
    const ULONG timeout = params.KeepTimeout;
    h.SetKeepTimeout(timeout);
    Trace(h, TRACE_INFO, "DIO_NT_SET_PARAMS: Set process keep timeout to %u", timeout * 5);
  }
  return STATUS_SUCCESS;
}

NTSTATUS OnPreloadFile(ControlHandlers& h, const WCHAR (&path)[DIO_PATH_CHARS], const CallerIdentity& caller) {
  const std::u16string_view drivePath = UpToNul(path, DIO_PATH_CHARS);
  // A full-length view means that no NUL was found; such a path is dropped without a trace entry.
  if (drivePath.size() == DIO_PATH_CHARS) return STATUS_SUCCESS;
  // The prefix takes 4 characters and the NUL one, so 255 is the longest drive path that fits in
  // 260.
  if (NT_DOS_PREFIX.size() + drivePath.size() + 1 > DIO_PATH_CHARS) return STATUS_SUCCESS;

  WCHAR name[DIO_PATH_CHARS] = {};
  std::copy(NT_DOS_PREFIX.begin(), NT_DOS_PREFIX.end(), name);
  std::copy(drivePath.begin(), drivePath.end(), name + NT_DOS_PREFIX.size());
  const std::u16string_view ntName(name, NT_DOS_PREFIX.size() + drivePath.size());

  if (!IsDrivePath(drivePath)) {
    h.TraceText(TRACE_WARNING, "DIO_NT_PRELOAD_FILE: Open file failed ", ntName);
    return STATUS_SUCCESS;
  }
  h.PreloadFile(ntName, caller);
  return STATUS_SUCCESS;
}

NTSTATUS OnEnumVolumesEx(ControlHandlers& h, DioVolumeList& reply) {
  std::memset(&reply, 0, sizeof reply);
  constexpr std::size_t cachePathChars = sizeof(reply.CachePath) / sizeof(WCHAR);
  WCHAR cachePath[cachePathChars] = {u'?', u':'};
  const std::u16string_view filePath = h.CacheFilePath();
  // A path of up to 61 characters fits behind "?:" with its NUL; a longer one leaves just "?:".
  if (2 + filePath.size() < cachePathChars) std::copy(filePath.begin(), filePath.end(), cachePath + 2);
  std::memcpy(FieldAt(reply, offsetof(DioVolumeList, CachePath)), cachePath, sizeof cachePath);
  h.FillVolumeList(reply);
  return STATUS_SUCCESS;
}

NTSTATUS OnToggleVolume(ControlHandlers& h, VolumeId id) {
  h.ToggleVolume(id);
  return STATUS_SUCCESS;
}

NTSTATUS OnGetVolumeInfo(ControlHandlers& h, VolumeId id, DioVolumeInfo& reply) {
  std::memset(&reply, 0, sizeof reply);
  return h.GetVolumeInformation(id, reply);
}

NTSTATUS OnGetVersion(ULONG& reply) {
  reply = DriverVersion;
  return STATUS_SUCCESS;
}

NTSTATUS OnGetProcessName(ControlHandlers& h, ULONG processId, DioProcessName& reply) {
  void* imagePath = FieldAt(reply, offsetof(DioProcessName, ImagePath));
  // Emptied first, so that the early returns below leave an empty path rather than leftover bytes.
  PutWideField(imagePath, DIO_PATH_CHARS, {});
  reply.ProcessId = processId;

  WCHAR nativeName[DIO_PATH_CHARS] = {};
  NTSTATUS queryStatus = STATUS_SUCCESS;
  switch (h.QueryProcessImage(processId, nativeName, queryStatus)) {
    case ProcessImageResult::Named:
      break;
    case ProcessImageResult::OldSystem:
      PutWideField(imagePath, DIO_PATH_CHARS, NOT_SUPPORTED_NAME);
      return STATUS_SUCCESS;
    case ProcessImageResult::NoQueryRoutine:
      PutWideField(imagePath, DIO_PATH_CHARS, NOT_SUPPORTED_NAME);
      Trace(h, TRACE_ERROR, "DIO_NT_GETPROCESSNAME: No ZwQueryInformationProcess function is available");
      return STATUS_SUCCESS;
    case ProcessImageResult::NoProcess:
      return STATUS_SUCCESS;
    case ProcessImageResult::OpenFailed:
      Trace(h, TRACE_INFO, "DIO_NT_GETPROCESSNAME: Cannot open process handle");
      return STATUS_SUCCESS;
    case ProcessImageResult::QueryFailed:
      Trace(h, TRACE_ERROR, "DIO_NT_GETPROCESSNAME: Error on ZwQueryInformationProcess (0x%08X)",
            static_cast<ULONG>(queryStatus));
      PutWideField(imagePath, DIO_PATH_CHARS, NOT_SUPPORTED_NAME);
      return STATUS_SUCCESS;
    case ProcessImageResult::QueryRaised:
      Trace(h, TRACE_ERROR, "DIO_NT_GETPROCESSNAME: Exception on ZwQueryInformationProcess");
      PutWideField(imagePath, DIO_PATH_CHARS, NOT_SUPPORTED_NAME);
      return STATUS_SUCCESS;
  }

  const std::u16string_view native = UpToNul(nativeName, DIO_PATH_CHARS - 1);
  if (native.empty()) return STATUS_SUCCESS;
  WCHAR dosPath[DIO_PATH_CHARS] = {};
  if (!h.NativeToDosPath(native, dosPath)) {
    // A program on the host's own file system (a path, not a device name) lies on no volume of ours: that is
    // every program outside the volumes, not an error, and at the error level it would fill the log.
    const ULONG level = native.front() == u'\\' ? TRACE_ERROR : TRACE_INFO;
    Trace(h, level, "DIO_NT_GETPROCESSNAME: Cannot resolve process DosName");
    return STATUS_SUCCESS;
  }
  PutWideField(imagePath, DIO_PATH_CHARS, UpToNul(dosPath, DIO_PATH_CHARS - 1));
  return STATUS_SUCCESS;
}

NTSTATUS OnGetUnmanagedMemory(ControlHandlers& h, DioUnmanagedMemory& reply) {
  DioUnmanagedMemory result{DIO_UM_NO_CHECKER, 0};
  // The return value can be ignored: false leaves `result` as preset, with DIO_UM_NO_CHECKER and
  // size 0.
  h.QueryUnmanagedMemory(result);
  reply = result;
  return STATUS_SUCCESS;
}

NTSTATUS OnSetVolumeHints(ControlHandlers& h, const DioVolumeHints& hints) {
  h.SetFillLevel(hints.VolumeId, hints.FillLevel);
  return STATUS_SUCCESS;
}

NTSTATUS OnMeasureSpeed(ControlHandlers& h, const DioMeasureSpeedIn& request, DioMeasureSpeedOut& reply) {
  // The measurement's arithmetic and the caller's wait both assume a bounded duration.
  const ULONG askedMs = request.DurationMs;
  // A request for 90000 ms runs as 60000.
  const ULONG durationMs = std::min(askedMs, MEASURE_MAX_DURATION_MS);
  const MeasureReply result = h.MeasureCommand(request.VolumeId, request.Command, durationMs);
  reply.SeekTime = result.SeekTime;
  reply.ReadSpeed = result.ReadSpeed;
  reply.Progress = result.Progress < DIO_MS_DONE ? result.Progress : DIO_MS_DONE;
  return STATUS_SUCCESS;
}

}  // namespace zv
