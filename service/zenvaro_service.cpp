#include "service/zenvaro_service.h"

#include "common/data_folder.h"
#include "common/driver_link.h"
#include "common/driver_requests.h"
#include "common/my_exception.h"
#include "common/null_dacl_security_attributes.h"
#include "common/setting_number.h"
#include "common/settings_store.h"
#include "platform/base/utf.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/error_text.h"
#include "platform/win32/file_api.h"
#include "platform/win32/sync_api.h"
#include "platform/win32/thread_priority.h"
#include "service/boot_execute.h"
#include "service/build_services.h"
#include "service/cache_builder_stat.h"
#include "service/disk_idle_figure.h"
#include "service/idle_detection.h"
#include "service/memory_cache_reset.h"
#include "service/run_loop.h"
#include "service/service_identity.h"
#include "service/service_messages.h"
#include "service/sqlite_exception.h"
#include "service/stat_database.h"
#include "service/stat_system_services.h"
#include "service/tick_count64.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace zv {

namespace {

constexpr char16_t kServiceSection[] = u"Service";
constexpr char16_t kCleanShutdown[] = u"CleanShutdown";
// 1 while a build holds caching off on the driver.
constexpr char16_t kBuildRunning[] = u"BuildRunning";
constexpr std::size_t kInsertUnits = 256;
constexpr DWORD kStartWaitHintMs = 1100;

// The files of the data folder that other users' programs read or write. filestat.dat is not one of them: it
// names the files every user read, and the statistics database keeps it to root and the admin group.
constexpr const char* kSharedDataFiles[] = {"application.ini", "badlnk.dat", "exclude.ini", "service.txt"};

// What it did goes to the standard output, which a console run of the service shows.
void GrantSharedDataAccess(std::string_view name) {
  DWORD error = ERROR_SUCCESS;
  if (GrantDataFolderAccess(name, &error)) std::printf("Successfully changed DACL\n");
  else if (error != ERROR_ACCESS_DENIED) std::printf("First SetNamedSecurityInfo call failed: %u\n", error);
}

void GrantSharedDataAccess() {
  GrantSharedDataAccess("");
  for (const char* name : kSharedDataFiles)
    if (GetFileAttributesW(Utf8ToUtf16(DataFilePath(name)).c_str()) != INVALID_FILE_ATTRIBUTES)
      GrantSharedDataAccess(name);
}

// A build switches caching off on the driver and on again at its end; the mark tells the next start that a
// service ended inside one and left caching off.
BuildFunction MarkedBuild(const CSettingsStore& settings, BuildFunction build) {
  return [&settings, build = std::move(build)](bool manual, const BuildPassRequests& requests) {
    settings.SetDword(kServiceSection, kBuildRunning, 1);
    const bool finished = build(manual, requests);
    settings.SetDword(kServiceSection, kBuildRunning, 0);
    return finished;
  };
}

void RestartCachingLeftOffByABuild(const CSettingsStore& settings) {
  if (settings.GetDword(kServiceSection, kBuildRunning, 0) == 0) return;
  try {
    SignalRequest().Signal(DIO_NT_LOOKUP_CACHE);
    settings.SetDword(kServiceSection, kBuildRunning, 0);
  } catch (const CMyException&) {
    // The driver is not there: the mark stays for the next start.
  }
}

std::u16string Insert(const char* text) {
  std::u16string wide = Utf8ToUtf16(text != nullptr ? text : "");
  if (wide.size() >= kInsertUnits) wide.resize(kInsertUnits - 1);
  return wide;
}

}  // namespace

CZenvaroService::CZenvaroService()
    : CNTService(kServiceName, kServiceDisplayName, kServiceControlsAccepted, kServiceDescription),
      m_controlChannel(CONTROL_CHANNEL_NAME, this, &CZenvaroService::ControlChannelHandler) {}

CZenvaroService::~CZenvaroService() = default;

void CZenvaroService::RequestStop() { m_stopRequest.exchange(1); }
void CZenvaroService::RequestPause() { m_pauseRequest.exchange(1); }
void CZenvaroService::RequestContinue() { m_pauseRequest.exchange(0); }

void CZenvaroService::ShowUsage() { WriteServiceUsage(); }

void CZenvaroService::OnUnhandledException(DWORD code) { m_crashFilter.Run(*this, code, CrashAddress()); }

ULONG CZenvaroService::ControlChannelHandler(ULONG, const BYTE*, ULONG) { return 0; }

void CZenvaroService::RunService(DWORD, LPWSTR*) {
  ReportStatus(SERVICE_START_PENDING, 1, kStartWaitHintMs);
  // Made here, not at construction: a command-line run (install, stop, ...) must not hold the service's names.
  NullDaclSecurityAttributes security;
  HANDLE event = CreateEventW(security.Get(), TRUE, FALSE, CACHE_NOW_EVENT_NAME);
  // Another user's object under the name (or none at all) is no request channel: the service runs on without it.
  if (event == nullptr)
    ReportEvent(EVENTLOG_ERROR_TYPE, MSG_CACHE_NOW_EVENT_REFUSED,
                {CACHE_NOW_EVENT_NAME, Utf8ToUtf16(win32::Win32ErrorWithText(GetLastError()))});
  m_cacheNowEvent.Set(event);
  // Opens the device early; every request links again while it is missing.
  CDriverLink().TryLinkToDriver();
  GrantSharedDataAccess();
  m_controlChannel.Start();
  const CSettingsStore& settings = CSettingsStore::LocalMachine();
  const UnreadableSettingReporter previousReporter = SetUnreadableSettingReporter(
      [this](std::string_view key, std::u16string_view text, std::string_view file, int defaultValue) {
        ReportEvent(EVENTLOG_WARNING_TYPE, MSG_SETTING_UNREADABLE,
                    {Utf8ToUtf16(key), std::u16string(text), Utf8ToUtf16(file),
                     Utf8ToUtf16(std::to_string(defaultValue))});
      });
  ReportStatus(SERVICE_RUNNING);
  try {
    RunLoop(settings);
  } catch (const CMyException&) {
    ReportEvent(EVENTLOG_ERROR_TYPE, MSG_DRIVER_EXCEPTION);
  } catch (const CppSQLite3Exception& e) {
    ReportDatabaseException(e.errorCode(), e.errorMessage());
  }
  SetUnreadableSettingReporter(previousReporter);
  m_controlChannel.Stop();
  ReportPendingDiskChecks();
  settings.SetDword(kServiceSection, kCleanShutdown, 1);
}

void CZenvaroService::RunLoop(const CSettingsStore& settings) {
  StatSystemServices statServices(ServiceTickCount64(), *this);
  std::optional<CStatDatabase> opened;
  while (!opened) {
    try {
      opened.emplace(false, statServices.Get());
    } catch (const CppSQLite3Exception& e) {
      // Another program holds the statistics: wait for it as a pass would, not end the service.
      if (!IsDatabaseBusy(e.errorCode())) throw;
      if (!WaitUnlessStopped(kBusyDatabaseRetryMs)) return;
    }
  }
  CStatDatabase& database = *opened;
  const RunLoopSettings loopSettings{LONGLONG(GetDataSettingInt("idletimebuild", 60, 0)) * 1000,
                                     LONGLONG(GetDataSettingInt("cacheupdateinterval", 3600, 0)) * 1000};

  const DWORD clean = settings.GetDword(kServiceSection, kCleanShutdown, 1);
  settings.SetDword(kServiceSection, kCleanShutdown, 0);
  if (clean == 0) SwitchOffMemoryCaches();
  RestartCachingLeftOffByABuild(settings);
  // The service works in the background: applications get the processor and the disks first.
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);

  ReportEvent(EVENTLOG_INFORMATION_TYPE, MSG_SERVICE_STARTED, {DisplayName()});

  CIdleDetection idle;
  CCacheBuilderStat loopRecord;
  CCacheBuilderStat buildRecord;
  CServiceRunLoop loop(
      RunLoopServices{ServiceTickCount64(), SystemBuildClock(), idle, GetDiskIdleFigure, database, loopRecord,
                      m_cacheNowEvent.Get(),
                      MarkedBuild(settings, StatDatabaseBuild(database, buildRecord, idle, m_cacheNowEvent.Get(),
                                                              SystemBuildClock()))},
      loopSettings, m_stopRequest, m_pauseRequest, m_journal);
  loop.Run();
}

bool CZenvaroService::WaitUnlessStopped(DWORD milliseconds) {
  constexpr DWORD kRoundMs = 10;
  for (DWORD waited = 0; waited < milliseconds; waited += kRoundMs) {
    if (m_stopRequest.load() != 0) return false;
    SystemBuildClock().Sleep(kRoundMs);
  }
  return m_stopRequest.load() == 0;
}

void CZenvaroService::ReportDatabaseException(int code, const char* message) {
  ReportEvent(EVENTLOG_ERROR_TYPE, MSG_SQLITE_EXCEPTION,
              {Insert(CppSQLite3Exception::errorCodeAsString(code)), Insert(message)});
}

}  // namespace zv
