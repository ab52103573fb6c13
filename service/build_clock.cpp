/*
 * Forwards the build's tick count and sleep to the platform through one shared object without
 * state.
 */
#include "platform/win32/process_api.h"
#include "service/build_services.h"

namespace zv {

namespace {

class SystemClock : public IBuildClock {
 public:
  // Without the :: the method would call itself forever.
  DWORD GetTickCount() override { return ::GetTickCount(); }
  void Sleep(DWORD milliseconds) override { ::Sleep(milliseconds); }
};

}  // namespace

IBuildClock& SystemBuildClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace zv
