/*
 * Holds the event texts in one constant table, which is handed out whole as a span or searched by
 * id to format a single message.
 */
#include "service/service_messages.h"

namespace zv {

namespace {

// The number picks the insertion string, not the place in the text: MSG_SETTING_UNREADABLE shows
// %2 before %1, so its strings are the setting's name, then its value, the file and the default.
constexpr EventMessage kMessages[] = {
    {MSG_SERVICE_STARTED, EVENTLOG_INFORMATION_TYPE, u"\"%1\" started successfully.\r\n"},
    {MSG_SQLITE_EXCEPTION, EVENTLOG_ERROR_TYPE, u"SQLite Exception in Zenvaro Service, Code: \"%1\", Msg: \"%2\".\r\n"},
    {MSG_DRIVER_EXCEPTION, EVENTLOG_ERROR_TYPE, u"Driver Exception in Zenvaro Service.\r\n"},
    {MSG_SYSTEM_EXCEPTION, EVENTLOG_ERROR_TYPE, u"System Exception %1 in Zenvaro Service.\r\n"},
    {MSG_DUMP_CREATED, EVENTLOG_ERROR_TYPE, u"Dump file created (\"%1\"). Please contact product support.\r\n"},
    {MSG_STAT_DATABASE_REPLACED, EVENTLOG_WARNING_TYPE,
     u"The statistics database \"%1\" could not be read (%2: %3) and was replaced by a new one.\r\n"},
    {MSG_SETTING_UNREADABLE, EVENTLOG_WARNING_TYPE,
     u"The value \"%2\" of \"%1\" in \"%3\" is not a number the service can use; it takes its default, %4.\r\n"},
    {MSG_STAT_PAGES_KEPT, EVENTLOG_WARNING_TYPE,
     u"The statistics database \"%1\" keeps its smaller pages (%2: %3): its writes stay slower until a later start "
     u"of the service rewrites it.\r\n"},
    {MSG_CACHE_NOW_EVENT_REFUSED, EVENTLOG_ERROR_TYPE,
     u"The build event \"%1\" could not be made as the service's own: %2. Builds start on the service's schedule "
     u"only.\r\n"},
};

}  // namespace

// The span points at constant data with static storage, so it stays valid while the program runs.
std::span<const EventMessage> ServiceMessageTable() { return kMessages; }

std::optional<std::u16string> FormatServiceMessage(DWORD id, const std::vector<std::u16string>& strings) {
  return win32::FormatEventMessage(kMessages, id, strings);
}

}  // namespace zv
