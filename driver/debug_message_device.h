// The outside debug-message driver, when one is installed: a device that hands out three entry points through
// one internal control request. The trace channel relies on nothing else of it.
#pragma once

#include "platform/base/io_control_code.h"
#include "platform/nt/kernel_types.h"

constexpr ULONG IOCTL_DEBUG_MESSAGE_GET_ENTRIES = CTL_CODE(0x22, 0x800, METHOD_NEITHER, FILE_ANY_ACCESS);
static_assert(IOCTL_DEBUG_MESSAGE_GET_ENTRIES == 0x222003);

constexpr const char16_t* DEBUG_MESSAGE_DEVICE_NAME = u"\\Device\\DebugMessageDevice";

using PDEBUG_MESSAGE_OPEN = PVOID (*)(ULONG channelId, PVOID object, ULONG outputFlags);
using PDEBUG_MESSAGE_WRITE = void (*)(PVOID channel, const char* text);
using PDEBUG_MESSAGE_CLOSE = void (*)(PVOID channel);

// The 24-byte reply of IOCTL_DEBUG_MESSAGE_GET_ENTRIES, in this order.
struct DebugMessageEntries {
  PDEBUG_MESSAGE_OPEN Open;
  PDEBUG_MESSAGE_WRITE Write;
  PDEBUG_MESSAGE_CLOSE Close;
};
static_assert(sizeof(DebugMessageEntries) == 24);
static_assert(offsetof(DebugMessageEntries, Open) == 0);
static_assert(offsetof(DebugMessageEntries, Write) == 8);
static_assert(offsetof(DebugMessageEntries, Close) == 16);
