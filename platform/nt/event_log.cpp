/*
 * Carries a driver's error-log entry from allocation to a sink. Allocation puts a hidden header in
 * front of the packet; writing steps back to that header, builds a record with the driver's name
 * and a copy of the bytes, hands it to the current sink and frees the entry. An entry therefore
 * ends in exactly one call, either write or free.
 */
#include "platform/nt/event_log.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/base/system_log.h"
#include "platform/nt/device_object.h"
#include "platform/nt/pool.h"

namespace {

constexpr ULONG kEntryTag = zvnt::PoolTag("IoEl");

// The entry's header remembers the writer's driver; the packet follows it.
struct alignas(16) EntryHeader {
  PDRIVER_OBJECT driver;
  ULONG size;
};

class SystemLogSink : public zvnt::EventLogSink {
 public:
  void Write(const zvnt::EventLogRecord& record) override {
    // The top two bits of the code give the severity: 0xC0000001 yields 3 and logs an error,
    // 0x80000001 yields 2 and logs a warning. The unsigned cast keeps the shift from copying the
    // sign bit.
    int priority = (static_cast<ULONG>(record.errorCode) >> 30) == 3 ? LOG_ERR
                   : (static_cast<ULONG>(record.errorCode) >> 30) == 2 ? LOG_WARNING
                                                                      : LOG_INFO;
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(record.errorCode));
    zv::WriteSystemLogLine(LOG_KERN | priority, record.source + ": event " + code);
  }
};

SystemLogSink g_systemLog;
std::atomic<zvnt::EventLogSink*> g_sink{nullptr};

// Valid just for pointers from IoAllocateErrorLogEntry, which returns the address right after the
// header.
EntryHeader* HeaderOf(PVOID entry) { return static_cast<EntryHeader*>(entry) - 1; }

}  // namespace

PVOID IoAllocateErrorLogEntry(PVOID ioObject, UCHAR entrySize) {
  if (ioObject == nullptr || entrySize < sizeof(IO_ERROR_LOG_PACKET) || entrySize > ERROR_LOG_MAXIMUM_SIZE) {
    return nullptr;
  }
  auto* header = static_cast<EntryHeader*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(EntryHeader) + entrySize, kEntryTag));
  if (header == nullptr) return nullptr;
  // A driver object starts with type 4, a device object with type 3.
  auto type = *static_cast<CSHORT*>(ioObject);
  header->driver = type == 3 ? static_cast<PDEVICE_OBJECT>(ioObject)->DriverObject : static_cast<PDRIVER_OBJECT>(ioObject);
  header->size = entrySize;
  return header + 1;
}

void IoWriteErrorLogEntry(PVOID entry) {
  EntryHeader* header = HeaderOf(entry);
  zvnt::EventLogRecord record;
  record.source = zvnt::ToUtf8(zvnt::View(header->driver->DriverName));
  // Keeps the last path component: \Driver\FakeDisk becomes FakeDisk, and a name without a
  // backslash stays whole.
  size_t slash = record.source.find_last_of('\\');
  if (slash != std::string::npos) record.source = record.source.substr(slash + 1);
  record.errorCode = static_cast<PIO_ERROR_LOG_PACKET>(entry)->ErrorCode;
  auto* bytes = static_cast<const UCHAR*>(entry);
  // The record owns a copy, so a sink may keep it after the entry is freed below.
  record.entry.assign(bytes, bytes + header->size);
  zvnt::EventLogSink* sink = g_sink.load();
  (sink ? sink : &g_systemLog)->Write(record);
  IoFreeErrorLogEntry(entry);
}

void IoFreeErrorLogEntry(PVOID entry) { ExFreePoolWithTag(HeaderOf(entry), kEntryTag); }

namespace zvnt {

EventLogSink* SetEventLogSink(EventLogSink* sink) { return g_sink.exchange(sink); }

CaptureEventLogSink::CaptureEventLogSink() : m_previous(SetEventLogSink(this)) {}
// Puts back the sink found at construction, so nested captures must be destroyed in reverse order.
CaptureEventLogSink::~CaptureEventLogSink() { SetEventLogSink(m_previous); }

void CaptureEventLogSink::Write(const EventLogRecord& record) {
  std::lock_guard<std::mutex> g(m_lock);
  m_records.push_back(record);
}

std::vector<EventLogRecord> CaptureEventLogSink::Records() const {
  std::lock_guard<std::mutex> g(m_lock);
  return m_records;
}

std::vector<NTSTATUS> CaptureEventLogSink::Codes() const {
  std::lock_guard<std::mutex> g(m_lock);
  std::vector<NTSTATUS> codes;
  for (auto& r : m_records) codes.push_back(r.errorCode);
  return codes;
}

}  // namespace zvnt
