// CZenvaroService: the one service object of ZenvrSvc. It holds the cache-now event and the control channel,
// answers the framework's stop, pause and continue, and runs the service's work on the service thread:
// start-up, the run loop and the stop sequence.
#pragma once

#include "common/handle_holder.h"
#include "platform/win32/nt_service.h"
#include "service/control_channel_server.h"
#include "service/journal_buffer.h"
#include "service/service_crash_filter.h"

#include <atomic>
#include <cstdint>

namespace zv {

class CSettingsStore;

inline constexpr char16_t CACHE_NOW_EVENT_NAME[] = u"Global\\ZenvaroCacheNowEvent";
inline constexpr char16_t CONTROL_CHANNEL_NAME[] = u"Global\\ZenvaroControlChanel";

class CZenvaroService : public CNTService {
 public:
  CZenvaroService();
  ~CZenvaroService() override;

  // Returns when a stop was asked for, or when a failed driver request or the database ended the loop; the
  // service then counts as cleanly ended.
  void RunService(DWORD argc, LPWSTR* argv) override;
  void RequestStop() override;
  void RequestPause() override;
  void RequestContinue() override;
  void ShowUsage() override;
  void OnUnhandledException(DWORD code) override;

  // The control channel's handler: every request gets 0 and changes nothing.
  ULONG ControlChannelHandler(ULONG command, const BYTE* data, ULONG dataSize);

 private:
  void RunLoop(const CSettingsStore& settings);
  // False when a stop came first.
  bool WaitUnlessStopped(DWORD milliseconds);
  static constexpr DWORD kBusyDatabaseRetryMs = 5000;
  void ReportDatabaseException(int code, const char* message);

  CServiceCrashFilter m_crashFilter;
  HandleHolder m_cacheNowEvent;
  CControlChannelServer m_controlChannel;
  std::atomic<std::int32_t> m_stopRequest{0};
  std::atomic<std::int32_t> m_pauseRequest{0};
  JournalBuffer m_journal;  // kept for the life of the process
};

}  // namespace zv
