/*
 * Turns a control request into one handler call, driven by a table with one row per served code.
 * The dispatcher finds the row, then checks the caller's privilege and the exact buffer lengths,
 * copies the input, and only then runs the row's function. Those functions therefore read and
 * write their records without checking lengths again. On the fast path, a row may decline before
 * its handler has run, so that the request can be repeated on the request path without happening
 * twice.
 */
#include "driver/control_dispatch.h"

#include <cstring>

#include "driver/control_codes.h"
#include "driver/control_requests.h"

namespace zv {
namespace {

// Also marks a row as having no input or no reply: the dispatcher then neither copies nor requires
// that buffer, whatever length the caller gave.
constexpr ULONG ANY_LENGTH = 0xFFFFFFFF;

enum class FastPath {
  Serve,
  Decline,   // side effects: run once, on the request path
  PollOnly,  // a measurement poll is served; start and stop are declined
};

using Runner = NTSTATUS (*)(ControlHandlers&, const BYTE* input, void* output, const CallerIdentity&);

// A new code needs only a row here. Its lengths must cover what its function reads and writes,
// since no other check protects those accesses.
struct CodeRow {
  ULONG Code;
  ULONG InputLength;   // exact, or ANY_LENGTH when not looked at
  ULONG OutputLength;  // exact, and the reply's size; or ANY_LENGTH when there is no reply
  bool Privileged;     // changes driver state: root or the admin group only
  FastPath Fast;
  Runner Run;
};

// Copies the bytes out, so the source needs no particular alignment and later changes to it do not
// reach the value.
template <class T>
T Read(const BYTE* input) {
  T value;
  std::memcpy(&value, input, sizeof value);
  return value;
}

// Replies are packed records of alignment 1, written in place into the request's output buffer.
template <class T>
T& Reply(void* output) {
  return *static_cast<T*>(output);
}

// The control codes served. Any other code, listed-but-unserved ones included, is not implemented.
constexpr CodeRow CODE_ROWS[] = {
    {DIO_NT_LOOKUP_CACHE, ANY_LENGTH, ANY_LENGTH, true, FastPath::Decline,
     [](ControlHandlers& h, const BYTE*, void*, const CallerIdentity&) { return OnLookupCache(h); }},
    {DIO_NT_RESET_CACHE, ANY_LENGTH, ANY_LENGTH, true, FastPath::Decline,
     [](ControlHandlers& h, const BYTE*, void*, const CallerIdentity&) { return OnResetCache(h); }},
    {DIO_NT_GET_STAT, ANY_LENGTH, sizeof(DioStat), false, FastPath::Serve,
     [](ControlHandlers& h, const BYTE*, void* out, const CallerIdentity&) {
       return OnGetStat(h, Reply<DioStat>(out));
     }},
    {DIO_NT_GET_JORNAL, ANY_LENGTH, sizeof(DioJornal), true, FastPath::Decline,
     [](ControlHandlers& h, const BYTE*, void* out, const CallerIdentity&) {
       return OnGetJornal(h, Reply<DioJornal>(out));
     }},
    {DIO_NT_SET_PARAMS, sizeof(DioSetParams), ANY_LENGTH, true, FastPath::Decline,
     [](ControlHandlers& h, const BYTE* in, void*, const CallerIdentity&) {
       return OnSetParams(h, Read<DioSetParams>(in));
     }},
    {DIO_NT_PRELOAD_FILE, DIO_PATH_CHARS * sizeof(WCHAR), ANY_LENGTH, true, FastPath::Decline,
     [](ControlHandlers& h, const BYTE* in, void*, const CallerIdentity& caller) {
       // The array has exactly the row's InputLength in bytes, so the copy stays within what the
       // caller sent.
       WCHAR path[DIO_PATH_CHARS];
       std::memcpy(path, in, sizeof path);
       return OnPreloadFile(h, path, caller);
     }},
    {DIO_NT_ENUM_VOLUMES_EX, ANY_LENGTH, sizeof(DioVolumeList), false, FastPath::Serve,
     [](ControlHandlers& h, const BYTE*, void* out, const CallerIdentity&) {
       return OnEnumVolumesEx(h, Reply<DioVolumeList>(out));
     }},
    {DIO_NT_TOGGLE_VOLUME, sizeof(VolumeId), ANY_LENGTH, true, FastPath::Decline,
     [](ControlHandlers& h, const BYTE* in, void*, const CallerIdentity&) {
       return OnToggleVolume(h, Read<VolumeId>(in));
     }},
    {DIO_NT_GET_VOLUME_INFO, sizeof(DioVolumeInfo), sizeof(DioVolumeInfo), false, FastPath::Serve,
     [](ControlHandlers& h, const BYTE* in, void* out, const CallerIdentity&) {
       // The id comes from the dispatcher's copy of the input. Filling the reply cannot disturb
       // it, even when input and output share one buffer, as they do for buffered IRPs.
       return OnGetVolumeInfo(h, Read<DioVolumeInfo>(in).VolumeId, Reply<DioVolumeInfo>(out));
     }},
    {DIO_NT_GET_VERSION, ANY_LENGTH, sizeof(ULONG), false, FastPath::Serve,
     [](ControlHandlers&, const BYTE*, void* out, const CallerIdentity&) {
       // A local variable is used because the output buffer need not be aligned for a ULONG.
       ULONG version = 0;
       const NTSTATUS status = OnGetVersion(version);
       std::memcpy(out, &version, sizeof version);
       return status;
     }},
    {DIO_NT_GETPROCESSNAME, sizeof(DioProcessName), sizeof(DioProcessName), false, FastPath::Serve,
     [](ControlHandlers& h, const BYTE* in, void* out, const CallerIdentity&) {
       return OnGetProcessName(h, Read<DioProcessName>(in).ProcessId, Reply<DioProcessName>(out));
     }},
    {DIO_NT_GET_UNMANAGED_MEMORY, ANY_LENGTH, sizeof(DioUnmanagedMemory), false, FastPath::Serve,
     [](ControlHandlers& h, const BYTE*, void* out, const CallerIdentity&) {
       return OnGetUnmanagedMemory(h, Reply<DioUnmanagedMemory>(out));
     }},
    {DIO_NT_SET_VOLUME_HINTS, sizeof(DioVolumeHints), ANY_LENGTH, true, FastPath::Decline,
     [](ControlHandlers& h, const BYTE* in, void*, const CallerIdentity&) {
       return OnSetVolumeHints(h, Read<DioVolumeHints>(in));
     }},
    {DIO_NT_MEASURE_SPEED, sizeof(DioMeasureSpeed), sizeof(DioMeasureSpeed), true, FastPath::PollOnly,
     [](ControlHandlers& h, const BYTE* in, void* out, const CallerIdentity&) {
       return OnMeasureSpeed(h, Read<DioMeasureSpeedIn>(in), Reply<DioMeasureSpeedOut>(out));
     }},
};

// Worked out at compile time to size the dispatcher's stack buffer, which grows by itself when a
// row with a longer input is added. ANY_LENGTH has to be skipped, or it would win as the largest.
constexpr ULONG LargestInput() {
  ULONG largest = 0;
  for (const CodeRow& row : CODE_ROWS) {
    if (row.InputLength != ANY_LENGTH && row.InputLength > largest) largest = row.InputLength;
  }
  return largest;
}

// Returns nullptr for codes that are declared but have no row, such as DIO_NT_GET_CACHE_INFO.
const CodeRow* FindRow(ULONG code) {
  for (const CodeRow& row : CODE_ROWS) {
    if (row.Code == code) return &row;
  }
  return nullptr;
}

// A longer buffer is refused just like a shorter one: the version reply needs 4 bytes, so 8 do not
// fit.
bool LengthFits(ULONG required, ULONG given) { return required == ANY_LENGTH || required == given; }

bool ServedOnFastPath(const CodeRow& row, const BYTE* input) {
  switch (row.Fast) {
    case FastPath::Serve:
      return true;
    case FastPath::Decline:
      return false;
    case FastPath::PollOnly: {
      const ULONG command = Read<DioMeasureSpeedIn>(input).Command;
      // Values above DIO_MS_STOP are declined as well, which leaves unknown commands to the
      // request path.
      return command != DIO_MS_START && command < DIO_MS_STOP;
    }
  }
  return false;
}

// A buffer the request names but does not have: on a caller's buffer that is the fault the guard catches.
struct MissingBuffer {};

}  // namespace

// Privilege is checked before lengths, so an unprivileged caller gets STATUS_ACCESS_DENIED even
// with wrong sizes. An unknown code returns the result as constructed.
ControlStatus DeviceIoControlDispatch(ControlHandlers& handlers, ULONG ioControlCode, const void* inputBuffer,
                                      ULONG inputBufferLength, void* outputBuffer, ULONG outputBufferLength,
                                      const CallerIdentity& caller, ControlPath path) {
  ControlStatus result;
  const CodeRow* row = FindRow(ioControlCode);
  if (row == nullptr) return result;
  if (row->Privileged && !caller.Privileged) {
    result.Status = STATUS_ACCESS_DENIED;
    return result;
  }
  if (!LengthFits(row->InputLength, inputBufferLength) || !LengthFits(row->OutputLength, outputBufferLength)) {
    result.Status = STATUS_INVALID_PARAMETER;
    return result;
  }

  // Covers the input copy as well as the handler, which writes straight into the output buffer;
  // anything thrown by either ends in the handler below.
  try {
    const bool hasInput = row->InputLength != ANY_LENGTH;
    const bool hasOutput = row->OutputLength != ANY_LENGTH;
    if ((hasInput && inputBuffer == nullptr) || (hasOutput && outputBuffer == nullptr)) throw MissingBuffer{};

    // Cleared so that rows without input see zeros, and aligned to 8 for the records read from it.
    alignas(8) BYTE input[LargestInput()] = {};
    // Copied once, before the fast-path decision, so that this decision and the handler act on the
    // same command even if the caller changes its buffer meanwhile.
    if (hasInput) std::memcpy(input, inputBuffer, row->InputLength);

    if (path == ControlPath::Fast && !ServedOnFastPath(*row, input)) {
      result.Status = NOT_ON_FAST_PATH;
      return result;
    }
    result.Status = row->Run(handlers, input, outputBuffer, caller);
    // The reply's size is reported only on success; after a failure, bytes already written to the
    // output are not announced.
    if (NT_SUCCESS(result.Status) && hasOutput) result.Information = row->OutputLength;
  } catch (...) {
    handlers.TraceText(TRACE_ERROR, "CECtrlDevice:DeviceIoControlDispatch: Exception", {});
    result = {STATUS_INVALID_PARAMETER, 0};
  }
  return result;
}

}  // namespace zv
