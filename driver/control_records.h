// The fixed-size records of the control device. Little-endian, packed, no pointers: the 32-bit programs
// and the 64-bit driver share them byte for byte.
#pragma once

#include <cstddef>

#include "platform/base/win_types.h"

namespace zv {

// Fixes the reply size: 4 bytes of Count plus 100 records of 564 bytes make the 56404 bytes of
// DioJornal, so another value changes what the programs must allocate.
inline constexpr ULONG DIO_JORNAL_RECORDS = 100;
inline constexpr ULONG DIO_VOLUME_SLOTS = 32;
// Characters including the closing NUL, so a path has at most 259 and its field takes 520 bytes.
inline constexpr ULONG DIO_PATH_CHARS = 260;

// DioStat.Flags
inline constexpr ULONG DIO_STAT_CACHING_OFF = 0x1;

// DioJornalRecord.Flags
inline constexpr ULONG DIO_JR_OTHER_ACTIVITY = 0x1;
inline constexpr ULONG DIO_JR_READ_FROM_CACHE = 0x2;
inline constexpr ULONG DIO_JR_UNCACHED_READ_TO_SOURCE = 0x4;
inline constexpr ULONG DIO_JR_CACHED_READ_TO_SOURCE = 0x8;

// DioSetParams.Flags
inline constexpr ULONG DIO_SP_KEEP_TIMEOUT = 0x1;
inline constexpr ULONG DIO_SP_TRACE_LEVEL = 0x2;
inline constexpr ULONG DIO_SP_MODE = 0x4;
inline constexpr ULONG DIO_SP_MODE_POWER_SAVE = 1;

// DioMeasureSpeed commands and progress
inline constexpr ULONG DIO_MS_START = 0;
inline constexpr ULONG DIO_MS_STOP = 100;  // and every value above
// Progress never passes this value in a reply: OnMeasureSpeed cuts larger ones down to it.
inline constexpr ULONG DIO_MS_DONE = 100;

// DioUnmanagedMemory.Status
inline constexpr ULONG DIO_UM_FOUND = 1;
inline constexpr ULONG DIO_UM_SWITCHED_OFF = 32;
inline constexpr ULONG DIO_UM_NOT_RUN = 64;
inline constexpr ULONG DIO_UM_NO_PAE = 256;
inline constexpr ULONG DIO_UM_NO_CHECKER = 512;
inline constexpr ULONG DIO_UM_NONE_FOUND = 1024;
inline constexpr ULONG DIO_UM_TEST_PAGE_FAILED = 0x1200;
inline constexpr ULONG DIO_UM_RANGES_FAILED = 0x4200;

#pragma pack(push, 1)

// Packing matters here: 4 bytes of Flags and ten 8-byte fields make 84 bytes, while natural 8-byte
// alignment would put Now at 8 and give 88.
struct DioStat {
  // Bit 0 is DIO_STAT_CACHING_OFF and the bits above it count idle periods: 3 periods with caching
  // off read as 7.
  ULONG Flags;
  // Carries two values in turn: the start of the running busy period as the image is copied, then
  // the current uptime in the finished reply.
  LONGLONG Now;
  ULONGLONG OrigReads;
  ULONGLONG OrigBytes;
  ULONGLONG UntrackedReads;
  ULONGLONG UntrackedBytes;
  ULONGLONG CacheReads;
  ULONGLONG CacheBytes;
  ULONGLONG SplitReads;
  ULONGLONG SplitBytes;
  LONGLONG BusyTime;
};

// At 564 bytes, not a multiple of 8, the 8-byte fields of neighbouring array records alternate
// between aligned and unaligned addresses. Access them through the packed type, not through a
// plain pointer to the field.
struct DioJornalRecord {
  WCHAR FullName[DIO_PATH_CHARS];
  ULONGLONG FileId;
  ULONGLONG LastWriteTime;
  ULONG FileSize;
  ULONG NameHash;
  ULONG ReadCount;
  ULONG ReadBytes;
  ULONG ProcessId;
  ULONG FirstReadOrder;
  ULONG Flags;
};

struct DioJornal {
  // Limits how many records a reader may use; the reply is cleared before the collection, and 0 is
  // a valid answer.
  ULONG Count;
  DioJornalRecord Records[DIO_JORNAL_RECORDS];
};

struct DioVolumeSlot {
  ULONGLONG VolumeId;
  ULONG Vsn;
  USHORT DriveIndex;
  WCHAR Label[33];
  WCHAR DeviceName[65];
  // Fills the slot up to 212 bytes, a multiple of 4, so that the slots of the list all begin on
  // 4-byte offsets.
  USHORT Reserved;
};

struct DioVolumeList {
  ULONG VolumeMask;
  ULONG CacheFileMask;
  ULONG CacheLoadedMask;
  ULONG DisabledMask;
  ULONG ManagedMemoryMask;
  ULONG UnmanagedMemoryMask;
  ULONG RemovableMask;
  ULONG EncryptedMask;
  // Begins with "?:" in place of a drive, then the path within a volume, which may have up to 61
  // characters before the NUL.
  WCHAR CachePath[64];
  DioVolumeSlot Slots[DIO_VOLUME_SLOTS];
};

struct DioSetParams {
  // Picks the fields that count: one whose bit is clear is ignored, so its value need not be set.
  ULONG Flags;
  ULONG KeepTimeout;  // 5-second units
  ULONG TraceLevel;
  ULONG Mode;
  ULONG Reserved;
};

struct DioVolumeInfo {
  ULONGLONG CacheFileSize;
  ULONG FillLevel;
  LONG RandomReadSpeed;
  ULONGLONG VolumeId;
};

struct DioMeasureSpeedIn {
  ULONG Reserved0;
  ULONG Reserved1;
  // Shares offset 8 with Progress of the reply, so it is lost once the reply is written over the
  // request.
  ULONG Command;
  ULONG DurationMs;
  ULONGLONG VolumeId;
};

// Bytes 12 to 23 of the reply are never written by the driver.
struct DioMeasureSpeedOut {
  ULONG SeekTime;   // microseconds
  ULONG ReadSpeed;  // bytes per millisecond
  ULONG Progress;
  // Lies over DurationMs and VolumeId of the request, which therefore outlast the reply in a
  // shared buffer.
  BYTE Unwritten[12];
};

// One buffer, read as the request and then written as the reply.
struct DioMeasureSpeed {
  union {
    DioMeasureSpeedIn In;
    DioMeasureSpeedOut Out;
  };
};

struct DioProcessName {
  ULONG ProcessId;
  // An empty path is a valid answer: it stands for a process that could not be found, opened or
  // resolved, all with a success status.
  WCHAR ImagePath[DIO_PATH_CHARS];
};

struct DioUnmanagedMemory {
  ULONG Status;
  ULONGLONG Size;
};

struct DioVolumeHints {
  ULONGLONG VolumeId;
  ULONG FillLevel;
};

#pragma pack(pop)

// These checks pin sizes and offsets at compile time: a field added, widened or moved stops the
// build instead of silently shifting what the 32-bit programs read.
static_assert(sizeof(DioStat) == 84);
static_assert(offsetof(DioStat, Flags) == 0);
static_assert(offsetof(DioStat, Now) == 4);
static_assert(offsetof(DioStat, OrigReads) == 12);
static_assert(offsetof(DioStat, OrigBytes) == 20);
static_assert(offsetof(DioStat, UntrackedReads) == 28);
static_assert(offsetof(DioStat, UntrackedBytes) == 36);
static_assert(offsetof(DioStat, CacheReads) == 44);
static_assert(offsetof(DioStat, CacheBytes) == 52);
static_assert(offsetof(DioStat, SplitReads) == 60);
static_assert(offsetof(DioStat, SplitBytes) == 68);
static_assert(offsetof(DioStat, BusyTime) == 76);

static_assert(sizeof(DioJornalRecord) == 564);
static_assert(offsetof(DioJornalRecord, FullName) == 0);
static_assert(offsetof(DioJornalRecord, FileId) == 520);
static_assert(offsetof(DioJornalRecord, LastWriteTime) == 528);
static_assert(offsetof(DioJornalRecord, FileSize) == 536);
static_assert(offsetof(DioJornalRecord, NameHash) == 540);
static_assert(offsetof(DioJornalRecord, ReadCount) == 544);
static_assert(offsetof(DioJornalRecord, ReadBytes) == 548);
static_assert(offsetof(DioJornalRecord, ProcessId) == 552);
static_assert(offsetof(DioJornalRecord, FirstReadOrder) == 556);
static_assert(offsetof(DioJornalRecord, Flags) == 560);

static_assert(sizeof(DioJornal) == 56404);
static_assert(offsetof(DioJornal, Count) == 0);
static_assert(offsetof(DioJornal, Records) == 4);

static_assert(sizeof(DioVolumeSlot) == 212);
static_assert(offsetof(DioVolumeSlot, VolumeId) == 0);
static_assert(offsetof(DioVolumeSlot, Vsn) == 8);
static_assert(offsetof(DioVolumeSlot, DriveIndex) == 12);
static_assert(offsetof(DioVolumeSlot, Label) == 14);
static_assert(offsetof(DioVolumeSlot, DeviceName) == 80);
static_assert(offsetof(DioVolumeSlot, Reserved) == 210);

static_assert(sizeof(DioVolumeList) == 6944);
static_assert(offsetof(DioVolumeList, VolumeMask) == 0);
static_assert(offsetof(DioVolumeList, CacheFileMask) == 4);
static_assert(offsetof(DioVolumeList, CacheLoadedMask) == 8);
static_assert(offsetof(DioVolumeList, DisabledMask) == 12);
static_assert(offsetof(DioVolumeList, ManagedMemoryMask) == 16);
static_assert(offsetof(DioVolumeList, UnmanagedMemoryMask) == 20);
static_assert(offsetof(DioVolumeList, RemovableMask) == 24);
static_assert(offsetof(DioVolumeList, EncryptedMask) == 28);
static_assert(offsetof(DioVolumeList, CachePath) == 32);
static_assert(offsetof(DioVolumeList, Slots) == 160);

static_assert(sizeof(DioSetParams) == 20);
static_assert(offsetof(DioSetParams, Flags) == 0);
static_assert(offsetof(DioSetParams, KeepTimeout) == 4);
static_assert(offsetof(DioSetParams, TraceLevel) == 8);
static_assert(offsetof(DioSetParams, Mode) == 12);
static_assert(offsetof(DioSetParams, Reserved) == 16);

static_assert(sizeof(DioVolumeInfo) == 24);
static_assert(offsetof(DioVolumeInfo, CacheFileSize) == 0);
static_assert(offsetof(DioVolumeInfo, FillLevel) == 8);
static_assert(offsetof(DioVolumeInfo, RandomReadSpeed) == 12);
static_assert(offsetof(DioVolumeInfo, VolumeId) == 16);

// Request and reply must both be 24 bytes, so that the union adds no tail to either.
static_assert(sizeof(DioMeasureSpeedIn) == 24);
static_assert(offsetof(DioMeasureSpeedIn, Reserved0) == 0);
static_assert(offsetof(DioMeasureSpeedIn, Reserved1) == 4);
static_assert(offsetof(DioMeasureSpeedIn, Command) == 8);
static_assert(offsetof(DioMeasureSpeedIn, DurationMs) == 12);
static_assert(offsetof(DioMeasureSpeedIn, VolumeId) == 16);
static_assert(sizeof(DioMeasureSpeedOut) == 24);
static_assert(offsetof(DioMeasureSpeedOut, SeekTime) == 0);
static_assert(offsetof(DioMeasureSpeedOut, ReadSpeed) == 4);
static_assert(offsetof(DioMeasureSpeedOut, Progress) == 8);
static_assert(offsetof(DioMeasureSpeedOut, Unwritten) == 12);
static_assert(sizeof(DioMeasureSpeed) == 24);

static_assert(sizeof(DioProcessName) == 524);
static_assert(offsetof(DioProcessName, ProcessId) == 0);
static_assert(offsetof(DioProcessName, ImagePath) == 4);

static_assert(sizeof(DioUnmanagedMemory) == 12);
static_assert(offsetof(DioUnmanagedMemory, Status) == 0);
static_assert(offsetof(DioUnmanagedMemory, Size) == 4);

static_assert(sizeof(DioVolumeHints) == 12);
static_assert(offsetof(DioVolumeHints, VolumeId) == 0);
static_assert(offsetof(DioVolumeHints, FillLevel) == 8);

}  // namespace zv
