// The service's idle test: the machine is idle while no program declares it busy through
// "Global\ZenvaroNonIdleEvent", the user's last input lies more than 10 seconds back and, unless only input
// counts, the processor was idle for more than MinIdleValue percent (settings.ini, default 80) since the
// previous test.
#pragma once

#include "service/build_services.h"

#include "common/handle_holder.h"
#include "platform/win32/input_api.h"
#include "platform/win32/pdh_api.h"
#include "service/cache_builder_stat.h"

#include <functional>

namespace zv {

inline constexpr char16_t NON_IDLE_EVENT_NAME[] = u"Global\\ZenvaroNonIdleEvent";

// What the test reads from the system; tests put in their own clock and input.
struct IdleSystem {
  std::function<DWORD()> tickCount;                      // GetTickCount
  std::function<BOOL(LASTINPUTINFO*)> getLastInputInfo;  // GetLastInputInfo
};

class CIdleDetection : public IIdleDetection {
 public:
  explicit CIdleDetection(IdleSystem system = {});
  ~CIdleDetection() override;
  CIdleDetection(const CIdleDetection&) = delete;
  CIdleDetection& operator=(const CIdleDetection&) = delete;

  bool IsMachineIdle(bool inputOnly) override;
  // Idle when the counter cannot be set up or read.
  bool IsProcessorIdle();
  // Once: the threshold and the counter; a failed set-up is not tried again.
  void OpenProcessorIdleCounter();

  static constexpr DWORD INPUT_QUIET_MS = 10000;
  static constexpr int DEFAULT_MIN_IDLE_VALUE = 80;

 private:
  DWORD LastInputTick();

  IdleSystem m_system;
  bool m_eventMade = false;
  HandleHolder m_nonIdleEvent;
  CCacheBuilderStat m_record;
  PDH_HQUERY m_query = nullptr;
  PDH_HCOUNTER m_counter = nullptr;
  PDH_STATUS m_setupStatus = PDH_CSTATUS_VALID_DATA;
  int m_minIdleValue = DEFAULT_MIN_IDLE_VALUE;
};

// The service's one detector, made on first use; only the service thread calls these.
bool IsMachineIdle(bool inputOnly);
bool IsProcessorIdle();
void OpenProcessorIdleCounter();

}  // namespace zv
