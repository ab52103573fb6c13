// The driver's event-log messages (its message table) and their writer: an error-log entry that carries only
// the message number.
#pragma once

#include "platform/nt/device_object.h"

// "Driver is successfully loaded."
constexpr NTSTATUS ZV_EVENT_LOADED = static_cast<NTSTATUS>(0x40050001);
// "Driver is not loaded. Cannot load requested system functions."
constexpr NTSTATUS ZV_EVENT_NO_SYSTEM_FUNCTIONS = static_cast<NTSTATUS>(0xC0050002);
// "Driver is not loaded. Not enough memory."
constexpr NTSTATUS ZV_EVENT_NO_MEMORY = static_cast<NTSTATUS>(0xC0050003);
// "Driver is loaded, but inactive. Not enough memory."
constexpr NTSTATUS ZV_EVENT_INACTIVE_NO_MEMORY = static_cast<NTSTATUS>(0xC0050004);
// "Driver is loaded, but inactive. Cannot register for FS."
constexpr NTSTATUS ZV_EVENT_INACTIVE_NO_FS = static_cast<NTSTATUS>(0xC0050005);

// Nothing is written when no entry can be had.
void WriteDriverEvent(PDRIVER_OBJECT driver, NTSTATUS message);
