/*
 * Counts the strings in a registry list that contain the disk-check command and signals the driver
 * once for each. The count is read afresh on every call and no state is kept.
 */
#include "service/boot_execute.h"

#include "common/driver_requests.h"
#include "platform/win32/registry_api.h"

#include <string_view>

namespace zv {

namespace {

constexpr DWORD kValueBytes = 1024;
constexpr char16_t kSessionManager[] = u"System\\CurrentControlSet\\Control\\Session Manager";
constexpr std::u16string_view kDiskCheck = u"autocheck autochk /r";

}  // namespace

int PendingDiskChecks() {
  char16_t value[kValueBytes / sizeof(char16_t)] = {};
  DWORD type = REG_NONE;
  DWORD size = sizeof value;
  if (SHGetValueW(HKEY_LOCAL_MACHINE, kSessionManager, u"BootExecute", &type, value, &size) != ERROR_SUCCESS ||
      type != REG_MULTI_SZ || size % sizeof(char16_t) != 0 || size > sizeof value)
    return 0;
  // Only what was read counts, and only when its last string is terminated.
  const std::u16string_view data(value, size / sizeof(char16_t));
  // A registry string list can be stored without its final NUL. Insisting on it means every find
  // below succeeds, so end is a real index.
  if (data.empty() || data.back() != u'\0') return 0;
  int pending = 0;
  for (std::size_t start = 0; start < data.size();) {
    const std::size_t end = data.find(u'\0', start);
    // The command may stand anywhere in a string, so text before or after it does not matter.
    if (data.substr(start, end - start).find(kDiskCheck) != std::u16string_view::npos) ++pending;
    start = end + 1;
  }
  return pending;
}

void ReportPendingDiskChecks() {
  for (int i = PendingDiskChecks(); i > 0; --i) SignalRequest().TrySignal(DIO_NT_DISK_CHECK_PENDING);
}

}  // namespace zv
