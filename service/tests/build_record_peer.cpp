// The other process of the build-record and idle tests. It shares the test's ZENVARO_ROOT through the
// environment.
//   build_record_peer write <percent> <volume id> <fill level> <tick> <now>
//       opens its own view of the record (which clears it) and writes the values; <now> is its tick count
//   build_record_peer open
//       opens its own view of the record and leaves
//   build_record_peer set-non-idle
//       sets "Global\ZenvaroNonIdleEvent"
#include "platform/win32/sync_api.h"
#include "service/cache_builder_stat.h"
#include "service/idle_detection.h"

#include <cstdlib>
#include <string>

namespace {

unsigned long long Number(const char* text) { return std::strtoull(text, nullptr, 0); }

int Write(char** args) {
  const DWORD now = static_cast<DWORD>(Number(args[4]));
  zv::CCacheBuilderStat record([now] { return now; });
  if (!record.EnsureOpen()) return 2;
  record.SetProgress(static_cast<ULONG>(Number(args[0])));
  if (record.SetVolumeValue(Number(args[1]), static_cast<ULONG>(Number(args[2]))) != 0) return 3;
  record.UpdateLastInput(static_cast<ULONG>(Number(args[3])));
  return 0;
}

int SetNonIdle() {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, zv::NON_IDLE_EVENT_NAME);
  const bool ok = event && SetEvent(event);
  if (event) CloseHandle(event);
  return ok ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "write" && argc == 7) return Write(argv + 2);
  if (command == "open" && argc == 2) return zv::CCacheBuilderStat().EnsureOpen() ? 0 : 2;
  if (command == "set-non-idle" && argc == 2) return SetNonIdle();
  return 100;
}
