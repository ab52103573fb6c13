// The crash report that the service writes in place of a full-memory dump: the first free one of
// <temporary folder>ZenvaroService_000.dmp, _001.dmp and _002.dmp, created exclusively with mode 0600; none when
// all three exist. It holds the code, the faulting address, the pid, a backtrace and the process's memory map.
// Write makes only async-signal-safe calls: the names are made, and the backtrace code loaded, beforehand.
#pragma once

#include "platform/base/win_types.h"

#include <string>

namespace zv {

class CCrashReportWriter {
 public:
  // Takes the temporary folder (GetTempPathW) as it is now.
  CCrashReportWriter();
  CCrashReportWriter(const CCrashReportWriter&) = delete;
  CCrashReportWriter& operator=(const CCrashReportWriter&) = delete;

  // The full name of the report written, or null when none could be created. code: the signal number or the
  // exception code; address: the faulting address, or null.
  const char* Write(DWORD code, const void* address) const noexcept;

 private:
  static constexpr int kNames = 3;
  std::string m_names[kNames];
};

}  // namespace zv
