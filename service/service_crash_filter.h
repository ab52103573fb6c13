// The service's crash filter, run by the framework when a fatal signal or an exception ends RunService
// (CNTService::OnUnhandledException): the event "System Exception", the crash report, and the event that names it.
#pragma once

#include "platform/win32/nt_service.h"
#include "service/crash_report.h"

namespace zv {

class CServiceCrashFilter {
 public:
  // Made with the service object, before anything can crash: the report's names are fixed here.
  CServiceCrashFilter() = default;

  void Run(CNTService& service, DWORD code, const void* address) const;

 private:
  CCrashReportWriter m_report;
};

}  // namespace zv
