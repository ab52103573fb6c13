/*
 * Logs a bare message number: the packet is zeroed so that no stale bytes are logged, and
 * IoWriteErrorLogEntry then owns it.
 */
#include "driver/driver_events.h"

#include <cstring>

#include "platform/nt/event_log.h"

void WriteDriverEvent(PDRIVER_OBJECT driver, NTSTATUS message) {
  auto* entry = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(driver, sizeof(IO_ERROR_LOG_PACKET)));
  if (entry == nullptr) return;
  std::memset(entry, 0, sizeof(IO_ERROR_LOG_PACKET));
  entry->ErrorCode = message;
  IoWriteErrorLogEntry(entry);
}
