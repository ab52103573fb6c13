#include "speedcheck/measure/measure_program.h"

#include "common/null_dacl_security_attributes.h"
#include "common/program_folder.h"
#include "platform/base/utf.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/shell_api.h"
#include "platform/win32/sync_api.h"
#include "service/idle_detection.h"
#include "service/service_identity.h"

namespace zv::measure {

namespace {

constexpr char kPrefetchService[] = "SuperFetch";

}  // namespace

int RunMeasureProgram(const MeasureProgramPorts& ports) {
  const std::string service = Utf16ToUtf8(kServiceDisplayName);
  ports.MarkBusy();
  ports.StartNetCommand({"stop", kPrefetchService});
  ports.StartNetCommand({"stop", service});
  const int result = ports.RunLoop();
  ports.StartNetCommand({"start", service});
  ports.StartNetCommand({"start", kPrefetchService});
  ports.ClearBusy();
  return result;
}

MachineBusyMark::~MachineBusyMark() { Clear(); }

void MachineBusyMark::Set() {
  if (!m_event) m_event = ::OpenEventW(EVENT_ALL_ACCESS, FALSE, NON_IDLE_EVENT_NAME);
  if (!m_event) {
    NullDaclSecurityAttributes security;
    m_event = ::CreateEventW(security.Get(), TRUE, FALSE, NON_IDLE_EVENT_NAME);
  }
  if (m_event) ::SetEvent(m_event);
}

void MachineBusyMark::Clear() {
  if (!m_event) return;
  ::ResetEvent(m_event);
  ::CloseHandle(m_event);
  m_event = nullptr;
}

void StartNetBesideProgram(const std::vector<std::string>& words) {
  std::vector<std::string> argv{Utf16ToUtf8(ProgramFolder().value_or(u"")) + "net"};
  argv.insert(argv.end(), words.begin(), words.end());
  win32::StartProgram(argv);
}

}  // namespace zv::measure
