/*
 * Carries a service's events and state to the outside. ReportEvent gives an event to the installed
 * sink or, without one, turns it into text for syslog, while ReportStatus writes the state file.
 * The sink and the message table are shared by the whole process under one lock.
 */
#include "platform/win32/nt_service.h"

#include "platform/base/system_log.h"
#include "platform/base/utf.h"
#include "platform/win32/service_state_file.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>
#include <utility>

namespace {

std::mutex g_sinkLock;
ServiceEventSink g_sink;
std::span<const EventMessage> g_messages;

// Call with g_sinkLock held, as it reads g_messages. Without a text for the id, the event still
// shows its number and strings: id 0x40000001 with "a" and "b" gives "event 0x40000001 a b".
std::string EventText(DWORD eventId, const std::vector<std::u16string>& strings) {
  std::optional<std::u16string> text = zv::win32::FormatEventMessage(g_messages, eventId, strings);
  if (text) {
    while (!text->empty() && (text->back() == u'\n' || text->back() == u'\r')) text->pop_back();
    return zv::Utf16ToUtf8(*text);
  }
  char id[16];
  std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(eventId));
  std::string fallback = std::string("event ") + id;
  for (const auto& s : strings) fallback += " " + zv::Utf16ToUtf8(s);
  return fallback;
}

}  // namespace

void SetServiceEventSink(ServiceEventSink sink) {
  std::lock_guard<std::mutex> hold(g_sinkLock);
  g_sink = std::move(sink);
}

void SetEventMessageTable(std::span<const EventMessage> table) {
  std::lock_guard<std::mutex> hold(g_sinkLock);
  g_messages = table;
}

// Null texts become empty ones, since a std::u16string must not be built from a null pointer.
CNTService::CNTService(LPCWSTR serviceName, LPCWSTR displayName, DWORD controlsAccepted, LPCWSTR description)
    : m_serviceName(serviceName != nullptr ? serviceName : u""),
      m_displayName(displayName != nullptr ? displayName : u""),
      m_description(description != nullptr ? description : u""),
      m_controlsAccepted(controlsAccepted) {}

CNTService::~CNTService() = default;

BOOL CNTService::ReportEvent(WORD type, DWORD eventId, const std::vector<std::u16string>& strings) {
  std::string text;
  {
    std::lock_guard<std::mutex> hold(g_sinkLock);
    if (g_sink) {
      // Runs with g_sinkLock held, so a sink must not report events or call the setters itself:
      // the mutex is not recursive.
      g_sink(ServiceEvent{m_serviceName, type, eventId, strings});
      return 1;
    }
    text = EventText(eventId, strings);
  }
  const std::string source = zv::Utf16ToUtf8(m_serviceName);
  const int priority = type == EVENTLOG_ERROR_TYPE     ? LOG_ERR
                       : type == EVENTLOG_WARNING_TYPE ? LOG_WARNING
                                                       : LOG_INFO;
  // Written after the lock is released, so a slow log does not hold up other reporters.
  zv::WriteSystemLogLine(LOG_DAEMON | priority, source + ": " + text);
  return 1;
}

BOOL CNTService::ReportStatus(DWORD currentState, DWORD /*checkPoint*/, DWORD /*waitHint*/) {
  if (m_stateFile == nullptr) return 1;
  return m_stateFile->Write(currentState) ? 1 : 0;
}
