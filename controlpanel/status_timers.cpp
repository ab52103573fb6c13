/*
 * Drives the status display from two methods meant to be called repeatedly. RefreshStatus follows
 * the power source, the cache-now event, the volume list and the selected volume's fill level;
 * FillProgress turns the driver's counters into bars and a tray frame and returns the interval to
 * use next. Both compare new readings with state kept from earlier calls. ShowStatusLine runs
 * before WatchVolumeList, so it shows the driver state found by the pass before.
 */
#include "controlpanel/status_timers.h"

#include <algorithm>
#include <cstring>

#include "common/driver_requests.h"
#include "common/null_dacl_security_attributes.h"
#include "controlpanel/device_texts.h"
#include "controlpanel/status_texts.h"
#include "driver/control_codes.h"
#include "platform/win32/sync_api.h"
#include "service/cache_now_event.h"
#include "service/idle_detection.h"
#include "service/zenvaro_service.h"

namespace zv {
namespace {

constexpr DWORD EVENT_REFRESH_MS = 5000;
constexpr DWORD SERVICE_START_RETRY_MS = 60000;
constexpr ULONG PARAMS_MODE_ONLY = 4;

// Replaces the first "%d" and then shortens the first "%%" to one sign: "%d%%" with 42 becomes
// "42%%", then "42%".
std::u16string WithNumber(std::u16string_view format, long long number) {
  std::u16string text(format);
  const std::size_t at = text.find(u"%d");
  if (at != std::u16string::npos) {
    const std::string digits = std::to_string(number);
    text.replace(at, 2, std::u16string(digits.begin(), digits.end()));
  }
  const std::size_t percent = text.find(u"%%");
  if (percent != std::u16string::npos) text.erase(percent, 1);
  return text;
}

// Unsigned subtraction keeps this right when the tick count wraps: since 0xFFFFFFFE and now 5 give
// 7. Exactly ms does not count as elapsed.
bool Elapsed(DWORD now, DWORD since, DWORD ms) { return static_cast<DWORD>(now - since) > ms; }

}  // namespace

StatusTimers::StatusTimers(StatusView& view, StatusSystem& system, CCacheBuilderStat& buildRecord,
                           StatusListLinks list, bool driverLinked, bool driverVersionOk)
    : m_view(view),
      m_system(system),
      m_buildRecord(buildRecord),
      m_list(std::move(list)),
      m_driverLinked(driverLinked),
      m_driverVersionOk(driverVersionOk) {}

void StatusTimers::RefreshStatus() {
  const bool onAc = m_system.OnAcPower();
  if (onAc != m_lastAc) DecidePowerMode(onAc);

  const DWORD now = m_system.TickCount();
  // The handle is dropped now and then so that an event made again by a restarted service is picked up.
  if (!m_eventRefreshTick) m_eventRefreshTick = now;
  if (Elapsed(now, *m_eventRefreshTick, EVENT_REFRESH_MS)) {
    m_cacheNow.Close();
    m_eventRefreshTick = now;
  }
  // After a drop the event is reopened in the same pass, so the next line does not take a live
  // service for a missing one.
  if (!m_cacheNow) m_cacheNow.Set(OpenEventW(EVENT_ALL_ACCESS, FALSE, CACHE_NOW_EVENT_NAME));
  if (!m_cacheNow) WatchCacheService(now);

  m_dots = (m_dots + 1) % 5;
  ShowStatusLine(onAc);
  WatchVolumeList();
  ShowFillLevel();
}

void StatusTimers::DecidePowerMode(bool onAc) {
  m_lastAc = onAc;
  const bool powerSaving = !onAc && m_system.PowerSaveEnabled();
  if (!m_powerDecided) {
    // Set before the creation is tried, so the event is created at most once; if that fails, the
    // mode still goes to the driver below.
    m_powerDecided = true;
    NullDaclSecurityAttributes security;
    m_nonIdle.Set(CreateEventW(security.Get(), TRUE, FALSE, NON_IDLE_EVENT_NAME));
  }
  // While it is set the service builds nothing.
  if (m_nonIdle) powerSaving ? SetEvent(m_nonIdle.Get()) : ResetEvent(m_nonIdle.Get());
  SetParamsRequest params;
  params.InRecord.Flags = PARAMS_MODE_ONLY;
  params.InRecord.Mode = powerSaving ? 1 : 0;
  params.TrySet(DIO_NT_SET_PARAMS);
}

void StatusTimers::WatchCacheService(DWORD now) {
  // The first call only starts the clock, so a start is requested no sooner than a minute after
  // the event was first found missing.
  if (!m_serviceStartTick) m_serviceStartTick = now;
  // The speed check keeps the service stopped while it measures, and says so with the non-idle event.
  HandleHolder nonIdle;
  nonIdle.Set(OpenEventW(SYNCHRONIZE, FALSE, NON_IDLE_EVENT_NAME));
  // DecidePowerMode sets the same event, so no start is requested during power saving either. A
  // zero timeout samples it without blocking.
  const bool busy = nonIdle && WaitForSingleObject(nonIdle.Get(), 0) == WAIT_OBJECT_0;
  if (!busy && Elapsed(now, *m_serviceStartTick, SERVICE_START_RETRY_MS)) {
    m_serviceStartTick = now;
    m_system.StartCacheService();
  }
}

// The branches run by priority: a running build hides even a driver fault, and the caching flags
// are asked for only when driver, service and drives are in place. The second argument is true for
// driver and service faults alone.
void StatusTimers::ShowStatusLine(bool onAc) {
  if (m_cacheNow && IsCacheNowEventSet(m_cacheNow.Get())) {
    std::u16string text = WithNumber(TEXT_BUILDING_CACHE, m_buildRecord.GetProgress());
    text.append(static_cast<std::size_t>(m_dots + 1), u'.');
    m_view.SetStatusText(text, false);
  } else if (!m_driverLinked || !m_driverVersionOk) {
    m_view.SetStatusText(m_driverVersionOk ? TEXT_DRIVER_NOT_LOADED : TEXT_DRIVER_VERSION_MISMATCH, true);
  } else if (!m_cacheNow) {
    m_view.SetStatusText(TEXT_SERVICE_NOT_RUNNING, true);
  } else if (m_list.listEmpty()) {
    m_view.SetStatusText(TEXT_NO_CACHE_DRIVES, false);
  } else {
    StatRequest stat;
    stat.TryQuery(DIO_NT_GET_STAT);
    const ULONG flags = stat.OutRecord.Flags;
    // Bit 0 gives "Paused"; other bits alone give "Paused." with a dot, so 3 shows the first and 2
    // the second.
    if (flags & 1) {
      m_view.SetStatusText(TEXT_PAUSED, false);
    } else if (flags != 0) {
      m_view.SetStatusText(std::u16string(TEXT_PAUSED) + u".", false);
    } else if (!onAc && m_system.PowerSaveEnabled()) {
      m_view.SetStatusText(TEXT_ACTIVE_POWER_SAVE, false);
    } else {
      m_view.SetStatusText(TEXT_STATUS_ACTIVE, false);
    }
  }
}

void StatusTimers::WatchVolumeList() {
  VolumeListRequest request;
  try {
    request.Query(DIO_NT_ENUM_VOLUMES_EX);
  } catch (const CMyException&) {
    // m_driverLinked is still true only on the first failed pass, so driverLost runs once per
    // loss.
    if (m_driverLinked && m_list.driverLost) m_list.driverLost();
    m_driverLinked = false;
    // The volumes of a driver that answers again (its daemon restarted) are listed afresh.
    m_savedList = DioVolumeList{};
    return;
  }
  if (!m_driverLinked) {
    m_driverLinked = true;
    VersionRequest version;
    m_driverVersionOk = version.TryQuery(DIO_NT_GET_VERSION) && version.OutRecord == DriverVersion;
  }
  const DioVolumeList& list = request.OutRecord;
  bool changed = list.VolumeMask != m_savedList.VolumeMask || list.CacheFileMask != m_savedList.CacheFileMask ||
                 list.CacheLoadedMask != m_savedList.CacheLoadedMask ||
                 list.DisabledMask != m_savedList.DisabledMask;
  for (ULONG slot = 0; slot < DIO_VOLUME_SLOTS && !changed; ++slot) {
    // A slot's drive index counts only while its VolumeMask bit is set, so leftovers in unused
    // slots start no refill.
    if ((list.VolumeMask & (1u << slot)) && list.Slots[slot].DriveIndex != m_savedList.Slots[slot].DriveIndex) {
      changed = true;
    }
  }
  if (changed) m_list.startFill();
  std::memcpy(static_cast<void*>(&m_savedList), &list, sizeof m_savedList);
}

void StatusTimers::ShowFillLevel() {
  const std::optional<DioVolumeSlot> selected = m_list.selectedSlot();
  if (!selected) return;
  const ULONGLONG volumeId = selected->VolumeId;
  VolumeInfoRequest info;
  info.InRecord.VolumeId = volumeId;
  if (!info.TryTransact(DIO_NT_GET_VOLUME_INFO)) {
    m_view.SetFillText(TEXT_NO_VALUE);  // the driver is gone: a stored figure would pass for its own
    return;
  }
  ULONG fill;
  if (info.OutRecord.CacheFileSize != 0) {
    fill = info.OutRecord.FillLevel;
    m_buildRecord.SetVolumeValue(volumeId, fill);
  } else {
    fill = m_buildRecord.GetVolumeValue(volumeId);
  }
  if (fill == 99) fill = 100;
  m_view.SetFillText(WithNumber(u"%d%%", fill));
}

UINT StatusTimers::FillProgress() {
  StatRequest request;
  try {
    request.Query(DIO_NT_GET_STAT);
  } catch (const CMyException&) {
    m_view.SetTrayFrame(0);
    m_view.SetBar(IDC_LAST_BAR, 0);
    m_view.SetBar(IDC_LOAD_BAR, 0);
    return STATISTICS_SLOW_MS;
  }
  const DioStat& stat = request.OutRecord;
  const Counters current{stat.CacheBytes, stat.OrigBytes, stat.BusyTime, stat.Now};
  // Counters that went back mean a restarted driver: measure from its start, as at our own first call.
  if (current.cacheBytes < m_previous.cacheBytes || current.origBytes < m_previous.origBytes ||
      current.busyTime < m_previous.busyTime || current.now < m_previous.now) {
    m_previous = Counters{};
  }

  const LONGLONG cache = static_cast<LONGLONG>(current.cacheBytes);
  const LONGLONG orig = static_cast<LONGLONG>(current.origBytes);
  // The 1 keeps the base above zero before any traffic. With cache 300, orig 800 and untracked 100
  // the base is 1001 and the bar 29; a base of zero or less shows 0.
  const LONGLONG overallBase = cache + 1 + orig - static_cast<LONGLONG>(stat.UntrackedBytes);
  const LONGLONG overall = overallBase > 0 ? std::clamp<LONGLONG>(cache * 100 / overallBase, 0, 100) : 0;
  m_view.SetBar(IDC_OVERALL_BAR, static_cast<int>(overall));

  // Neither counter is below its previous value here, so the total is at least 1. A gain of 50
  // cached and 149 original bytes gives 5000 / 200 = 25.
  const LONGLONG deltaTotal = cache + orig - static_cast<LONGLONG>(m_previous.origBytes) -
                              static_cast<LONGLONG>(m_previous.cacheBytes) + 1;
  const LONGLONG deltaCache = cache - static_cast<LONGLONG>(m_previous.cacheBytes);
  const LONGLONG lastRatio = std::clamp<LONGLONG>(deltaCache * 100 / deltaTotal, 0, 100);
  const LONGLONG deltaNow = current.now - m_previous.now + 1;
  const LONGLONG deltaBusy = current.busyTime - m_previous.busyTime;
  const LONGLONG load = std::clamp<LONGLONG>(deltaBusy * 100 / deltaNow, 0, 100);

  const float last = static_cast<float>(lastRatio);
  const float busy = static_cast<float>(load);
  const bool moved = last != m_smoothedLast || busy != m_smoothedLoad;
  // Falls slowly, rises fast.
  m_smoothedLast += (last - m_smoothedLast) / (last < m_smoothedLast ? 8.0f : 2.0f);
  // Both directions take a third of the gap: 0 heading for 60 gives 20, then 33.
  m_smoothedLoad += (busy - m_smoothedLoad) / 3.0f;
  m_view.SetBar(IDC_LAST_BAR, static_cast<int>(m_smoothedLast));
  m_view.SetBar(IDC_LOAD_BAR, static_cast<int>(m_smoothedLoad));

  // A smoothed 50 gives 49 * 0.17 * 1.5 = 12.495, so frame 12 before the clamp. m_frame then moves
  // at most one frame per call toward it.
  const int target = std::clamp(static_cast<int>((m_smoothedLast - 1.0f) * 17.0f / 100.0f * 3.0f / 2.0f), 0,
                                TRAY_FRAME_LAST_RATIO);
  if (m_frame < target) ++m_frame;
  if (m_frame > target) --m_frame;
  m_view.SetTrayFrame(stat.Flags != 0 ? TRAY_FRAME_CACHING_OFF : m_frame);

  m_previous = current;
  return moved ? STATISTICS_FAST_MS : STATISTICS_SLOW_MS;
}

}  // namespace zv
