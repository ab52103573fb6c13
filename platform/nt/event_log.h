// The system event log as drivers write it: an error-log entry is allocated for a driver or device object,
// filled and written. Entries go to a sink: the system log by default (syslog, or the root's log file without
// one), a capture sink in tests.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/nt/kernel_types.h"
#include "platform/base/ntstatus.h"

struct IO_ERROR_LOG_PACKET {
  UCHAR MajorFunctionCode;
  UCHAR RetryCount;
  USHORT DumpDataSize;
  USHORT NumberOfStrings;
  USHORT StringOffset;
  USHORT EventCategory;
  NTSTATUS ErrorCode;
  ULONG UniqueErrorValue;
  NTSTATUS FinalStatus;
  ULONG SequenceNumber;
  ULONG IoControlCode;
  LARGE_INTEGER DeviceOffset;
  ULONG DumpData[1];
};
using PIO_ERROR_LOG_PACKET = IO_ERROR_LOG_PACKET*;

constexpr ULONG ERROR_LOG_MAXIMUM_SIZE = 240;

// ioObject: a driver or device object. nullptr when no entry can be had. The entry's contents are undefined.
PVOID IoAllocateErrorLogEntry(PVOID ioObject, UCHAR entrySize);
// Writes the entry and frees it.
void IoWriteErrorLogEntry(PVOID entry);
void IoFreeErrorLogEntry(PVOID entry);

namespace zvnt {

struct EventLogRecord {
  std::string source;  // the driver's name
  NTSTATUS errorCode;
  std::vector<UCHAR> entry;  // the whole entry as written
};

class EventLogSink {
 public:
  virtual ~EventLogSink() = default;
  virtual void Write(const EventLogRecord& record) = 0;
};

// Installs a sink and returns the previous one; nullptr restores the system log.
EventLogSink* SetEventLogSink(EventLogSink* sink);

class CaptureEventLogSink : public EventLogSink {
 public:
  CaptureEventLogSink();
  ~CaptureEventLogSink() override;
  CaptureEventLogSink(const CaptureEventLogSink&) = delete;
  CaptureEventLogSink& operator=(const CaptureEventLogSink&) = delete;

  void Write(const EventLogRecord& record) override;
  std::vector<EventLogRecord> Records() const;
  std::vector<NTSTATUS> Codes() const;

 private:
  EventLogSink* m_previous;
  mutable std::mutex m_lock;
  std::vector<EventLogRecord> m_records;
};

}  // namespace zvnt
