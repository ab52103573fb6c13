// The cache service's event-log messages: its message table and their texts with the insertion strings.
#pragma once

#include "platform/win32/nt_service.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zv {

// "%1" started successfully. (%1 = the display name)
inline constexpr DWORD MSG_SERVICE_STARTED = 0x40000001;
// SQLite Exception in Zenvaro Service, Code: "%1", Msg: "%2".
inline constexpr DWORD MSG_SQLITE_EXCEPTION = 0xC0000004;
// Driver Exception in Zenvaro Service.
inline constexpr DWORD MSG_DRIVER_EXCEPTION = 0xC0000005;
// System Exception %1 in Zenvaro Service. (%1 = the exception code in hexadecimal)
inline constexpr DWORD MSG_SYSTEM_EXCEPTION = 0xC0000006;
// Dump file created ("%1"). Please contact product support. (%1 = the dump file's full name)
inline constexpr DWORD MSG_DUMP_CREATED = 0xC0000007;
// The build event "%1" could not be made as the service's own: %2. Builds start on the service's schedule only.
// (%1 = the event's name, %2 = the error with its cause)
inline constexpr DWORD MSG_CACHE_NOW_EVENT_REFUSED = 0xC0000010;

// The statistics database "%1" could not be read (%2: %3) and was replaced by a new one. (%1 = the file's path,
// %2 = the SQLite code's name, %3 = SQLite's message)
inline constexpr DWORD MSG_STAT_DATABASE_REPLACED = 0x80000010;
// The value "%2" of "%1" in "%3" is not a number the service can use; it takes its default, %4. (%3 = the
// settings file's path)
inline constexpr DWORD MSG_SETTING_UNREADABLE = 0x80000011;
// The statistics database "%1" keeps its smaller pages (%2: %3): its writes stay slower until a later start of
// the service rewrites it. (%1 = the file's path, %2 = the SQLite code's name, %3 = SQLite's message)
inline constexpr DWORD MSG_STAT_PAGES_KEPT = 0x80000012;

// The table a service program hands to SetEventMessageTable.
std::span<const EventMessage> ServiceMessageTable();

// The text of a message with its insertion strings; nullopt for an id the table does not hold.
std::optional<std::u16string> FormatServiceMessage(DWORD id, const std::vector<std::u16string>& strings);

}  // namespace zv
