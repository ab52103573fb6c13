// The trace channel through which every diagnostic text of the driver goes. Texts are built in one of four
// buffers shared by the whole driver; when all four are busy the text is dropped, so a writer never waits.
#pragma once

#include <atomic>

#include "platform/nt/kernel_types.h"
#include "platform/base/ntstatus.h"

enum : ULONG {
  TRACE_INFORMATION = 1,
  TRACE_WARNING = 2,
  TRACE_ERROR = 3,
};

// Output flags.
constexpr ULONG TRACE_TO_DEBUG_MESSAGE_DEVICE = 0x1;
constexpr ULONG TRACE_TO_DEBUGGER = 0x2;

constexpr ULONG TRACE_BUFFER_COUNT = 4;
constexpr ULONG TRACE_BUFFER_SIZE = 256;

class CTraceChannel {
 public:
  // Builds the prefix "<name>: " and binds the debug-message driver when asked and present. STATUS_INTERNAL_ERROR
  // when its open gives no channel; STATUS_INSUFFICIENT_RESOURCES when the prefix cannot be had (the channel
  // then writes its texts without one).
  NTSTATUS Create(const char* name, ULONG outputFlags, ULONG level, ULONG breakLevel, ULONG channelId,
                  PVOID object);
  void Destroy();

  void SetLevel(ULONG level) { m_level.store(level, std::memory_order_relaxed); }
  ULONG Level() const { return m_level.load(std::memory_order_relaxed); }

  // printf-style with the kernel's formats (%lu, %ws, %08lX, %I64u, ...).
  void Write(ULONG level, const char* format, ...);

 private:
  char* m_prefix = nullptr;
  ULONG m_prefixLength = 0;
  ULONG m_outputFlags = 0;
  std::atomic<ULONG> m_level{0};
  ULONG m_breakLevel = 0;
  PVOID m_channel = nullptr;
  std::atomic<bool> m_lineStart{true};
};

// The driver's channel "zvdrv".
extern CTraceChannel etrace;
