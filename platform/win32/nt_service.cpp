#include "platform/win32/nt_service.h"

#include <syslog.h>

#include <mutex>
#include <utility>

#include "platform/base/utf.h"

namespace {

std::mutex g_sinkLock;
ServiceEventSink g_sink;

}  // namespace

void SetServiceEventSink(ServiceEventSink sink) {
  std::lock_guard<std::mutex> hold(g_sinkLock);
  g_sink = std::move(sink);
}

CNTService::CNTService(LPCWSTR serviceName, LPCWSTR displayName, DWORD controlsAccepted, LPCWSTR description)
    : m_serviceName(serviceName != nullptr ? serviceName : u""),
      m_displayName(displayName != nullptr ? displayName : u""),
      m_description(description != nullptr ? description : u""),
      m_controlsAccepted(controlsAccepted) {}

CNTService::~CNTService() = default;

BOOL CNTService::ReportEvent(WORD type, DWORD eventId, const std::vector<std::u16string>& strings) {
  ServiceEvent event{m_serviceName, type, eventId, strings};
  {
    std::lock_guard<std::mutex> hold(g_sinkLock);
    if (g_sink) {
      g_sink(event);
      return 1;
    }
  }
  std::string text = zv::Utf16ToUtf8(m_serviceName);
  for (const auto& s : strings) text += " " + zv::Utf16ToUtf8(s);
  int priority = type == EVENTLOG_ERROR_TYPE ? LOG_ERR : type == EVENTLOG_WARNING_TYPE ? LOG_WARNING : LOG_INFO;
  syslog(priority, "event 0x%08X:%s", static_cast<unsigned>(eventId), text.c_str());
  return 1;
}
