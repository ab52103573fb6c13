// The crash report that the service (and, under its own names, the control panel) writes in place of a full-memory
// dump: the first free one of
// ZenvaroService_000.dmp, _001.dmp and _002.dmp in $ZENVARO_ROOT/var/lib/zenvaro/crash, created exclusively with
// mode 0600 and never through a link; none when all three exist. The folder is made with mode 0750 for root
// and the admin group, and one that another user owns or anyone else may write in is not used. The report holds
// the code, the faulting address, the pid, a backtrace and the process's memory map.
// Write makes only async-signal-safe calls: the names are made, and the backtrace code loaded, beforehand.
#pragma once

#include "platform/base/win_types.h"

#include <sys/types.h>

#include <optional>
#include <string>

namespace zv {

class CCrashReportWriter {
 public:
  // Takes the root and the admin group as they are now; nothing is made before a report is written. program
  // names the reports (<program>_000.dmp ...), heading begins them.
  explicit CCrashReportWriter(const char* program = "ZenvaroService", const char* heading = "Zenvaro Service");
  CCrashReportWriter(const CCrashReportWriter&) = delete;
  CCrashReportWriter& operator=(const CCrashReportWriter&) = delete;

  // The full name of the report written, or null when none could be created. code: the signal number or the
  // exception code; address: the faulting address, or null.
  const char* Write(DWORD code, const void* address) const noexcept;

  static std::string Folder();

 private:
  // The folder, made with the ones above it up to the root's var/ when missing; -1 when it is not to be trusted.
  int OpenFolder() const noexcept;

  static constexpr int kNames = 3;
  static constexpr int kFolders = 4;  // var, var/lib, var/lib/zenvaro, var/lib/zenvaro/crash
  std::string m_folders[kFolders];
  std::string m_names[kNames];
  std::string m_leaves[kNames];
  std::optional<gid_t> m_adminGroup;
  std::string m_heading;
};

}  // namespace zv
