// The main window's two timers: the status refresh (power mode, the cache service, the status line, the
// driver's volume list, the selected cache's fill level) once a second, and the statistics refresh (three
// hit-ratio and load bars and the tray animation), every 100 ms while its bars move, else once a second.
#pragma once

#include <functional>
#include <optional>

#include "common/handle_holder.h"
#include "controlpanel/status_system.h"
#include "controlpanel/status_view.h"
#include "driver/control_records.h"
#include "service/cache_builder_stat.h"

namespace zv {

inline constexpr UINT STATISTICS_FAST_MS = 100;
inline constexpr UINT STATISTICS_SLOW_MS = 1000;

// What the timers need of the device list.
struct StatusListLinks {
  // The driver's slot of the selected device; none without a selection.
  std::function<std::optional<DioVolumeSlot>()> selectedSlot;
  std::function<bool()> listEmpty;
  // Starts the list's fill on its own thread.
  std::function<void()> startFill;
  // The driver stopped answering.
  std::function<void()> driverLost;
};

class StatusTimers {
 public:
  // `driverLinked` and `driverVersionOk` as the window found them at set-up.
  StatusTimers(StatusView& view, StatusSystem& system, CCacheBuilderStat& buildRecord, StatusListLinks list,
               bool driverLinked, bool driverVersionOk);

  void RefreshStatus();
  // The interval to arm the statistics timer with.
  UINT FillProgress();

  // The power-save setting changed: the next refresh tells the driver and the service again.
  void ForgetPowerDecision() { m_lastAc = !m_lastAc; }
  bool DriverLinked() const { return m_driverLinked; }
  // "Global\ZenvaroCacheNowEvent" while the service keeps it; empty otherwise.
  HandleHolder& CacheNowEvent() { return m_cacheNow; }

 private:
  void DecidePowerMode(bool onAc);
  void WatchCacheService(DWORD now);
  void ShowStatusLine(bool onAc);
  void WatchVolumeList();
  void ShowFillLevel();

  StatusView& m_view;
  StatusSystem& m_system;
  CCacheBuilderStat& m_buildRecord;
  StatusListLinks m_list;
  bool m_driverLinked;
  bool m_driverVersionOk;

  bool m_lastAc = true;
  bool m_powerDecided = false;
  HandleHolder m_nonIdle;
  HandleHolder m_cacheNow;
  std::optional<DWORD> m_eventRefreshTick;
  std::optional<DWORD> m_serviceStartTick;
  int m_dots = 0;
  DioVolumeList m_savedList{};

  struct Counters {
    ULONGLONG cacheBytes = 0;
    ULONGLONG origBytes = 0;
    LONGLONG busyTime = 0;
    LONGLONG now = 0;
  };
  Counters m_previous;
  float m_smoothedLast = 0;
  float m_smoothedLoad = 0;
  int m_frame = 0;
};

}  // namespace zv
