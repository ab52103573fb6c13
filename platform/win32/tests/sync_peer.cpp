// The other process of the cross-process tests. It shares the test's ZENVARO_ROOT through the environment.
//   sync_peer signal-after <go event> <mapping> <text> <done event>
//       waits for <go>, writes <text> into the mapping, sets <done>
//   sync_peer hold-mutex <mutex> <ready event>
//       takes the mutex, sets <ready> and stays until it is killed
//   sync_peer hold-event <event> <ready event>
//       creates the event (manual, set), sets <ready> and stays until it is killed
#include "platform/base/utf.h"
#include "platform/win32/mapping_api.h"
#include "platform/win32/process_api.h"
#include "platform/win32/sync_api.h"

#include <cstring>
#include <string>

namespace {

constexpr DWORD kPeerWait = 20000;
constexpr DWORD kStayBeforeGivingUp = 30000;

std::u16string Wide(const char* text) { return zv::Utf8ToUtf16(text); }

bool SetNamed(const char* name) {
  HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, Wide(name).c_str());
  const bool ok = event && SetEvent(event);
  if (event) CloseHandle(event);
  return ok;
}

int SignalAfter(char** args) {
  HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, Wide(args[0]).c_str());
  if (!go || WaitForSingleObject(go, kPeerWait) != WAIT_OBJECT_0) return 2;
  HANDLE mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, Wide(args[1]).c_str());
  void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0) : nullptr;
  if (!view) return 3;
  std::strcpy(static_cast<char*>(view), args[2]);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  CloseHandle(go);
  return SetNamed(args[3]) ? 0 : 4;
}

int HoldMutex(char** args) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, Wide(args[0]).c_str());
  if (!mutex || WaitForSingleObject(mutex, kPeerWait) != WAIT_OBJECT_0) return 2;
  if (!SetNamed(args[1])) return 4;
  Sleep(kStayBeforeGivingUp);
  return 5;
}

int HoldEvent(char** args) {
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, Wide(args[0]).c_str());
  if (!event) return 2;
  if (!SetNamed(args[1])) return 4;
  Sleep(kStayBeforeGivingUp);
  return 5;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "signal-after" && argc == 6) return SignalAfter(argv + 2);
  if (command == "hold-mutex" && argc == 4) return HoldMutex(argv + 2);
  if (command == "hold-event" && argc == 4) return HoldEvent(argv + 2);
  return 100;
}
