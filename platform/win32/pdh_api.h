// Performance counters (PDH) on /proc: the two counters the programs read, each for the instance "_Total".
//   "\Processor(_Total)\% Idle Time"     share of processor time spent idle (I/O wait included), 0 to 100
//   "\PhysicalDisk(_Total)\% Disk Time"  requests in flight on the physical disks, summed, over time, as a
//                                        percentage: 100 for one request in flight all the time; capped at 100
// Both are rates: a value needs two collections of its query, and covers the time between the last two.
// Names match without regard to case; the names are the English ones, also under their indexes.
#pragma once

#include "platform/base/win_types.h"

using PDH_STATUS = LONG;
struct PdhQuery;
struct PdhCounter;
using PDH_HQUERY = PdhQuery*;
using PDH_HCOUNTER = PdhCounter*;

constexpr PDH_STATUS PDH_CSTATUS_VALID_DATA = 0;
constexpr PDH_STATUS PDH_CSTATUS_NEW_DATA = 1;
constexpr PDH_STATUS PDH_CSTATUS_NO_INSTANCE = static_cast<PDH_STATUS>(0x800007D1);
constexpr PDH_STATUS PDH_MORE_DATA = static_cast<PDH_STATUS>(0x800007D2);
constexpr PDH_STATUS PDH_NO_DATA = static_cast<PDH_STATUS>(0x800007D5);
constexpr PDH_STATUS PDH_CSTATUS_NO_OBJECT = static_cast<PDH_STATUS>(0xC0000BB8);
constexpr PDH_STATUS PDH_CSTATUS_NO_COUNTER = static_cast<PDH_STATUS>(0xC0000BB9);
constexpr PDH_STATUS PDH_CSTATUS_INVALID_DATA = static_cast<PDH_STATUS>(0xC0000BBA);
constexpr PDH_STATUS PDH_INVALID_HANDLE = static_cast<PDH_STATUS>(0xC0000BBC);
constexpr PDH_STATUS PDH_INVALID_ARGUMENT = static_cast<PDH_STATUS>(0xC0000BBD);
constexpr PDH_STATUS PDH_CSTATUS_BAD_COUNTERNAME = static_cast<PDH_STATUS>(0xC0000BC0);
constexpr PDH_STATUS PDH_INVALID_DATA = static_cast<PDH_STATUS>(0xC0000BC6);

constexpr DWORD PDH_FMT_LONG = 0x00000100;

// Counter and object indexes of the names.
constexpr DWORD PDH_INDEX_DISK_TIME = 200;
constexpr DWORD PDH_INDEX_PHYSICAL_DISK = 234;
constexpr DWORD PDH_INDEX_PROCESSOR = 238;
constexpr DWORD PDH_INDEX_IDLE_TIME = 1482;

struct PDH_FMT_COUNTERVALUE {
  DWORD CStatus;
  union {
    LONG longValue;
    double doubleValue;
    LONGLONG largeValue;
  };
};

// Local machine only (machineName null). The name with its terminator; PDH_MORE_DATA, with the characters
// needed in *nameSize, when the buffer is too small; PDH_INVALID_ARGUMENT for an index without a name.
PDH_STATUS PdhLookupPerfNameByIndexW(LPCWSTR machineName, DWORD nameIndex, LPWSTR nameBuffer, DWORD* nameSize);

// A live query only (dataSource null).
PDH_STATUS PdhOpenQueryW(LPCWSTR dataSource, ULONG_PTR userData, PDH_HQUERY* query);
// Also closes the query's counters.
PDH_STATUS PdhCloseQuery(PDH_HQUERY query);
// PDH_CSTATUS_BAD_COUNTERNAME for a path not of the form "\object(instance)\counter", PDH_CSTATUS_NO_OBJECT,
// PDH_CSTATUS_NO_COUNTER or PDH_CSTATUS_NO_INSTANCE for a part that does not exist; *counter is then null.
PDH_STATUS PdhAddCounterW(PDH_HQUERY query, LPCWSTR fullCounterPath, ULONG_PTR userData, PDH_HCOUNTER* counter);
// Takes a sample of every counter of the query; a counter whose source cannot be read loses its samples.
// PDH_NO_DATA for a query without counters.
PDH_STATUS PdhCollectQueryData(PDH_HQUERY query);
// PDH_FMT_LONG only (truncated). PDH_INVALID_DATA, with CStatus PDH_CSTATUS_INVALID_DATA, until the counter
// has two samples that span some time.
PDH_STATUS PdhGetFormattedCounterValue(PDH_HCOUNTER counter, DWORD format, DWORD* type, PDH_FMT_COUNTERVALUE* value);
