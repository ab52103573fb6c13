// The work of the service thread between start-up and stop. Every pass (at most every 5 seconds) it notes
// whether the machine is busy, collects the driver's journal into a buffer that is written to the statistics
// database in large batches, and decides whether to rebuild the caches: at once when another program sets
// the cache-now event, otherwise after the machine was idle for a while and the rebuild interval has passed.
#pragma once

#include "common/driver_requests.h"
#include "platform/base/win_types.h"
#include "service/build_pass.h"
#include "service/build_services.h"
#include "service/journal_buffer.h"
#include "service/stat_services.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace zv {

class CStatDatabase;

struct RunLoopSettings {
  LONGLONG idleTimeMs;         // idletimebuild of settings.ini, in ms
  LONGLONG rebuildIntervalMs;  // cacheupdateinterval, in ms
};

// One build pass; true when it finished. It builds only after it stopped caching on the driver, and throws
// CMyException when it cannot.
using BuildFunction = std::function<bool(bool manual, const BuildPassRequests& requests)>;

struct RunLoopServices {
  ITickClock& ticks;   // TickCount64
  IBuildClock& clock;  // the sleeps of the wait between passes
  IIdleDetection& idle;
  // How quiet the disks were since the last pass; throws CMyException when the driver cannot be asked.
  std::function<int()> diskIdleFigure;
  CStatDatabase& database;
  ICacheBuilderStat& builderStat;
  HANDLE cacheNowEvent;  // null when the service could not make its own: its passes and timed builds go on
  BuildFunction buildPass;
};

// The service's build: the build pass over the statistics database. Whatever the driver link was at start, it
// stops caching on the driver before it opens a cache file, and throws CMyException when it cannot.
BuildFunction StatDatabaseBuild(
    CStatDatabase& database, ICacheBuilderStat& builderStat, IIdleDetection& idle, HANDLE cacheNowEvent,
    IBuildClock& clock);

// Whether an SQLite result code means that another connection or the database's mutex holder is in the way.
bool IsDatabaseBusy(int sqliteCode);

class CServiceRunLoop {
 public:
  static constexpr int WAIT_ROUNDS = 500;
  static constexpr DWORD WAIT_ROUND_MS = 10;
  static constexpr LONGLONG FLUSH_AFTER_MS = 60000;
  static constexpr std::size_t FLUSH_ABOVE_RECORDS = 100;
  static constexpr int STORE_BELOW_FIGURE = 95;
  static constexpr LONGLONG FIRST_BUILD_AFTER_MS = 600000;
  static constexpr LONGLONG BOOT_PASS_BEFORE_MS = 100000;

  CServiceRunLoop(RunLoopServices services, RunLoopSettings settings, const std::atomic<std::int32_t>& stop,
                  const std::atomic<std::int32_t>& pause, JournalBuffer& buffer);

  // Passes until a stop is asked for, then writes what the buffer still holds. Exceptions of the database end
  // it, but a busy database only ends the work of that pass. Exceptions of the driver requests end it, but once
  // the driver answered, a pass that cannot reach it does nothing and the next one links to it again.
  void Run();
  // One pass, its wait included.
  void Pass();

 private:
  LONGLONG Now() { return static_cast<LONGLONG>(m_services.ticks.TickCount64()); }
  bool EventIsSet() const;
  // The pass's journal collection and build.
  void Work(LONGLONG now);
  void CollectJournal(int figure);
  void Build(LONGLONG now, bool requested);
  void Flush();
  // requestEndsWait: a set cache-now event ends the wait.
  void WaitForNextPass(bool requestEndsWait);

  RunLoopServices m_services;
  RunLoopSettings m_settings;
  const std::atomic<std::int32_t>& m_stop;
  const std::atomic<std::int32_t>& m_pause;
  JournalBuffer& m_buffer;
  std::unique_ptr<JornalRequest> m_reply;  // too large for the stack

  LONGLONG m_lastBusy;
  LONGLONG m_lastBuild = FIRST_BUILD_AFTER_MS;
  LONGLONG m_lastFlush;
  bool m_firstPass;
  std::int32_t m_previousPause;
  std::int32_t m_passPause = 0;
  bool m_driverAnswered = false;
};

}  // namespace zv
