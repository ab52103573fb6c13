/*
 * Logs the exception code before the crash report is written, so that event does not depend on the
 * report; the second event follows only when Write returned a name.
 */
#include "service/service_crash_filter.h"

#include "platform/base/utf.h"
#include "service/service_messages.h"

#include <cstdio>

namespace zv {

void CServiceCrashFilter::Run(CNTService& service, DWORD code, const void* address) const {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(code));
  service.ReportEvent(EVENTLOG_ERROR_TYPE, MSG_SYSTEM_EXCEPTION, {Utf8ToUtf16(hex)});
  const char* report = m_report.Write(code, address);
  if (report == nullptr) return;
  service.ReportEvent(EVENTLOG_ERROR_TYPE, MSG_DUMP_CREATED, {Utf8ToUtf16(report)});
}

}  // namespace zv
