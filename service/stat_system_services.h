// What the service's statistics database takes from this system: the named mutex "STAT_ZENVARO_MUTEX", the
// service's TickCount64, the data folder, path names through the platform and process names through the
// driver (or the platform when the driver cannot tell). There is no prefetcher layout file to seed a new
// database from.
#pragma once

#include "common/handle_holder.h"
#include "service/stat_data_folder.h"
#include "service/stat_services.h"

namespace zv {

inline constexpr char16_t STAT_MUTEX_NAME[] = u"STAT_ZENVARO_MUTEX";

class StatMutexLock : public IStatLock {
 public:
  StatMutexLock();
  void Lock() override;
  void Unlock() override;

  // Long enough for a viewer's longest query; a holder that never lets go makes the caller fail.
  static constexpr DWORD WAIT_MS = 60000;

 private:
  HandleHolder m_mutex;
};

// A path's long form is the path itself as long as it exists: this system has no short names.
class SystemPathNames : public IPathNames {
 public:
  bool GetLongPathName(std::string* path) override;
  bool GetLongPathName(std::u16string* path) override;
  void MakeUpper(std::string* text) override;
  void MakeUpper(std::u16string* text) override;
};

// The driver's answer; when the driver cannot tell, the host path of the file the process runs.
class DriverProcessNames : public IProcessNames {
 public:
  bool TryGetProcessName(ULONG processId, DioProcessName* reply) override;
  bool GetProcessModulePath(ULONG processId, std::string* path) override;
};

class StatSystemServices {
 public:
  explicit StatSystemServices(ITickClock& clock) : m_clock(clock) {}
  StatDatabaseServices Get() { return {m_lock, m_clock, m_folder, m_names, &m_processes}; }

 private:
  StatMutexLock m_lock;
  ITickClock& m_clock;
  StatDataFolder m_folder;
  SystemPathNames m_names;
  DriverProcessNames m_processes;
};

}  // namespace zv
