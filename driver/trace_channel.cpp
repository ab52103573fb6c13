/*
 * Formats trace texts and sends them to the debugger, to a debug message device, or to both, as
 * the output flags ask. Create prepares the prefix and binds the device's entry points; Write
 * needs both, and Destroy closes the channel and frees the prefix. The text buffers are static and
 * shared, and a writer claims one with an interlocked exchange instead of waiting.
 */
#include "driver/trace_channel.h"

#include <cstdarg>
#include <cstring>

#include "driver/debug_message_device.h"
#include "driver/driver_pool.h"
#include "driver/sync_request.h"
#include "platform/nt/debug_output.h"
#include "platform/nt/interlocked.h"
#include "platform/nt/kernel_printf.h"

CTraceChannel etrace;

namespace {

struct TraceBuffer {
  // 0 when free, 1 while a Write owns the buffer.
  LONG Busy;
  char Text[TRACE_BUFFER_SIZE];
};

TraceBuffer g_buffers[TRACE_BUFFER_COUNT];

// Bound once, kept for the driver's life.
DebugMessageEntries g_entries;
bool g_entriesBound = false;

void BindDebugMessageDevice() {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, DEBUG_MESSAGE_DEVICE_NAME);
  PFILE_OBJECT file = nullptr;
  PDEVICE_OBJECT device = nullptr;
  // A failure leaves g_entriesBound false, so a later Create tries again.
  if (!NT_SUCCESS(GetDeviceObjectByName(&name, FILE_ALL_ACCESS, &file, &device))) return;
  DebugMessageEntries entries{};
  ULONG_PTR returned = 0;
  NTSTATUS status = DeviceControlRequest(device, IOCTL_DEBUG_MESSAGE_GET_ENTRIES, nullptr, 0, &entries,
                                         sizeof(entries), TRUE, &returned);
  if (NT_SUCCESS(status)) {
    g_entries = entries;
    g_entriesBound = true;
  }
  ObDereferenceObject(file);
}

}  // namespace

NTSTATUS CTraceChannel::Create(const char* name, ULONG outputFlags, ULONG level, ULONG breakLevel, ULONG channelId,
                               PVOID object) {
  NTSTATUS status = STATUS_SUCCESS;
  SIZE_T nameLength = std::strlen(name);
  // Three more bytes for colon, space and terminator: "zvdrv" takes 8 bytes and gives a prefix
  // length of 7. If the allocation fails, the channel still works without a prefix, though Create
  // reports the error.
  m_prefix = static_cast<char*>(ZvAllocatePool(nameLength + 3));
  if (m_prefix != nullptr) {
    std::memcpy(m_prefix, name, nameLength);
    std::memcpy(m_prefix + nameLength, ": ", 3);
    m_prefixLength = static_cast<ULONG>(nameLength + 2);
  } else {
    m_prefixLength = 0;
    status = STATUS_INSUFFICIENT_RESOURCES;
  }
  m_outputFlags = outputFlags;
  SetLevel(level);
  m_breakLevel = breakLevel;
  m_channel = nullptr;
  m_lineStart = true;
  // Frees the buffers whoever holds them, so no Write may be running during Create.
  for (TraceBuffer& b : g_buffers) InterlockedExchange(&b.Busy, 0);

  if ((outputFlags & TRACE_TO_DEBUG_MESSAGE_DEVICE) && !g_entriesBound) BindDebugMessageDevice();
  if (channelId != 0 && g_entriesBound && g_entries.Open != nullptr) {
    m_channel = g_entries.Open(channelId, object, outputFlags);
    if (m_channel == nullptr) status = STATUS_INTERNAL_ERROR;
  }
  return status;
}

void CTraceChannel::Destroy() {
  if (m_channel != nullptr && g_entries.Close != nullptr) g_entries.Close(m_channel);
  m_channel = nullptr;
  ZvFreePool(m_prefix);
  m_prefix = nullptr;
  m_prefixLength = 0;
}

void CTraceChannel::Write(ULONG level, const char* format, ...) {
  ULONG current = Level();
  // A level that reaches only the break level passes: with level 3 and break level 1, a message of
  // level 2 prints nothing but still breaks.
  if (level < current && level < m_breakLevel) return;

  TraceBuffer* buffer = nullptr;
  for (TraceBuffer& b : g_buffers) {
    if (InterlockedCompareExchange(&b.Busy, 1, 0) == 0) {
      buffer = &b;
      break;
    }
  }
  if (buffer == nullptr) return;  // all four busy: the text is dropped

  if (level >= current) {
    // Leaves room for the prefix, so one buffer serves both as prefixed text and, from here on, as
    // the continuation of a line.
    char* text = buffer->Text + m_prefixLength;
    va_list args;
    va_start(args, format);
    NTSTATUS formatted = RtlStringCbVPrintfA(text, TRACE_BUFFER_SIZE - m_prefixLength, format, args);
    va_end(args);
    if (m_prefixLength > 0) std::memcpy(buffer->Text, m_prefix, m_prefixLength);
    const char* out = m_lineStart.load(std::memory_order_relaxed) ? buffer->Text : text;
    // Passed as an argument, so percent signs in the finished text aren't interpreted again.
    if (m_outputFlags & TRACE_TO_DEBUGGER) DbgPrint("%s", out);
    if ((m_outputFlags & TRACE_TO_DEBUG_MESSAGE_DEVICE) && g_entriesBound && g_entries.Write != nullptr) {
      g_entries.Write(m_channel, out);
    }
    SIZE_T length = std::strlen(text);
    // Text that was cut off has lost its end, so the line counts as open and the next text gets no
    // prefix.
    bool endsLine = formatted != STATUS_BUFFER_OVERFLOW && length > 0 && text[length - 1] == '\n';
    m_lineStart.store(endsLine, std::memory_order_relaxed);
  }
  if (level >= m_breakLevel) DbgBreakPoint();
  InterlockedExchange(&buffer->Busy, 0);
}
