#include "service/run_loop.h"

#include "common/driver_link.h"
#include "common/my_exception.h"
#include "platform/win32/sync_api.h"
#include "service/sqlite_exception.h"
#include "service/cache_now_event.h"
#include "service/stat_database.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

namespace zv {

BuildFunction StatDatabaseBuild(CStatDatabase& database, ICacheBuilderStat& builderStat, IIdleDetection& idle,
                                HANDLE cacheNowEvent, IBuildClock& clock) {
  return [&database, &builderStat, &idle, cacheNowEvent, &clock](bool manual, const BuildPassRequests& requests) {
    CCacheBuildPass pass(StatDatabaseBuildServices(database, builderStat, idle, cacheNowEvent, clock), requests);
    return pass.Run(manual, true);
  };
}

CServiceRunLoop::CServiceRunLoop(RunLoopServices services, RunLoopSettings settings,
                                 const std::atomic<std::int32_t>& stop, const std::atomic<std::int32_t>& pause,
                                 JournalBuffer& buffer)
    : m_services(std::move(services)), m_settings(settings), m_stop(stop), m_pause(pause), m_buffer(buffer) {
  const LONGLONG now = Now();
  m_lastBusy = now;
  m_lastFlush = now;
  m_firstPass = now < BOOT_PASS_BEFORE_MS;
  m_previousPause = m_pause.load();
}

bool IsDatabaseBusy(int sqliteCode) {
  const int primary = sqliteCode & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool CServiceRunLoop::EventIsSet() const { return IsCacheNowEventSet(m_services.cacheNowEvent); }

void CServiceRunLoop::Run() {
  while (m_stop.load() == 0) Pass();
  // Nothing collected is lost at a stop.
  Flush();
}

void CServiceRunLoop::Pass() {
  const LONGLONG now = Now();
  if (!m_services.idle.IsMachineIdle(false)) m_lastBusy = now;
  m_passPause = m_pause.load();
  bool skipped = false;
  if (m_passPause != 1) {
    try {
      Work(now);
    } catch (const CppSQLite3Exception& e) {
      // Another program holds the database or its mutex: what is collected stays in the buffer.
      if (!IsDatabaseBusy(e.errorCode())) throw;
      skipped = true;
    } catch (const CMyException& e) {
      // The driver went away after it answered (its daemon restarts): the next passes link to it again.
      if (!m_driverAnswered || !DriverUnreachable(e)) throw;
      skipped = true;
    }
  }
  // A build request still set would end every wait of a skipped pass at once and spin the loop.
  WaitForNextPass(!skipped);
}

void CServiceRunLoop::Work(LONGLONG now) {
  const int figure = m_services.diskIdleFigure();
  m_driverAnswered = true;
  CollectJournal(figure);
  m_firstPass = false;
  const bool requested = EventIsSet();
  if (requested || (now - m_lastBusy > m_settings.idleTimeMs && now - m_lastBuild > m_settings.rebuildIntervalMs))
    Build(now, requested);
}

void CServiceRunLoop::CollectJournal(int figure) {
  if (!m_reply) m_reply = std::make_unique<JornalRequest>();
  ULONG replied = 0;
  do {
    if (!m_reply->TryQuery(DIO_NT_GET_JORNAL)) return;
    const DioJornal& reply = m_reply->OutRecord;
    replied = reply.Count;
    const std::size_t count = std::min<ULONG>(replied, DIO_JORNAL_RECORDS);
    if (m_buffer.WouldOverflow(count) || m_stop.load() == 1 ||
        (Now() - m_lastFlush > FLUSH_AFTER_MS && m_buffer.Count() > FLUSH_ABOVE_RECORDS)) {
      Flush();
      m_lastFlush = Now();
    }
    // The records of a quiet pass are not worth keeping: the disks had time to spare.
    if (figure < STORE_BELOW_FIGURE)
      m_buffer.ConvertJournalRecords(
          m_reply->OutRecord.Records, count,
          [this](ULONG processId) { return m_services.database.ProcessToApplication(processId); }, m_firstPass);
  } while (replied == DIO_JORNAL_RECORDS && m_stop.load() == 0);
}

void CServiceRunLoop::Build(LONGLONG now, bool requested) {
  m_services.builderStat.SetProgress(0);
  if (!requested) {
    // Caching switched off on the driver: an automatic build would only be thrown away.
    StatRequest stat;
    stat.TryQuery(DIO_NT_GET_STAT);
    if (stat.OutRecord.Flags != 0) {
      ResetEvent(m_services.cacheNowEvent);
      return;
    }
  }
  const bool manual = EventIsSet();
  SetEvent(m_services.cacheNowEvent);  // other programs see that a build runs
  Flush();
  m_lastBusy = now;
  if (m_services.buildPass(manual, BuildPassRequests{m_stop, m_pause, m_passPause})) m_lastBuild = Now();
}

void CServiceRunLoop::Flush() {
  if (m_buffer.Count() == 0) return;
  m_services.database.addRecords(m_buffer.Records(), m_buffer.Count());
  m_buffer.Clear();
}

void CServiceRunLoop::WaitForNextPass(bool requestEndsWait) {
  m_previousPause = m_pause.load();
  for (int round = 0; round < WAIT_ROUNDS; ++round) {
    if (m_stop.load() != 0 || m_pause.load() != m_previousPause) return;
    // While paused a set event would end every wait at once and spin the loop; it waits for the continue.
    if (requestEndsWait && m_previousPause == 0 && EventIsSet()) return;
    m_services.clock.Sleep(WAIT_ROUND_MS);
  }
}

}  // namespace zv
