// What the service's statistics database takes from this system: the named mutex "STAT_ZENVARO_MUTEX", the
// service's TickCount64, the data folder, path names through the platform, process names through the driver
// (or the platform when the driver cannot tell), the layout file that seeds a new database and the service's
// event log.
#pragma once

#include "common/handle_holder.h"
#include "service/stat_data_folder.h"
#include "service/stat_services.h"

class CNTService;

namespace zv {

inline constexpr char16_t STAT_MUTEX_NAME[] = u"STAT_ZENVARO_MUTEX";
// In the data folder: the files a new statistics database starts with, one "X:\folder\file" path a line,
// UTF-16LE text (or UTF-8 with its byte-order mark). Root and the admin group write it.
inline constexpr char LAYOUT_FILE_NAME[] = "layout.ini";

class StatMutexLock : public IStatLock {
 public:
  // Long enough for a viewer's longest query; a holder that never lets go makes the caller fail.
  static constexpr DWORD WAIT_MS = 60000;

  explicit StatMutexLock(DWORD waitMs = WAIT_MS);
  void Lock() override;
  void Unlock() override;

 private:
  HandleHolder m_mutex;
  DWORD m_waitMs;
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

// The data folder's layout file; only paths on a drive letter count, since a file's name hash leaves the drive
// out.
class DataFolderLayoutFile : public ILayoutFile {
 public:
  bool ReadLines(std::vector<std::u16string>* lines) override;
  bool QueryFile(const std::u16string& path, LayoutFileInfo* info) override;
};

// A warning of the service's own event source.
class ServiceStatEventLog : public IStatEventLog {
 public:
  explicit ServiceStatEventLog(CNTService& service) : m_service(service) {}
  void DatabaseReplaced(const std::string& path, int errorCode, const std::string& errorMessage) override;
  void PagesKept(const std::string& path, int errorCode, const std::string& errorMessage) override;

 private:
  void Report(DWORD id, const std::string& path, int errorCode, const std::string& errorMessage);

  CNTService& m_service;
};

class StatSystemServices {
 public:
  StatSystemServices(ITickClock& clock, CNTService& service) : m_clock(clock), m_events(service) {}
  StatDatabaseServices Get() { return {m_lock, m_clock, m_folder, m_names, &m_processes, &m_layout, &m_events}; }

 private:
  StatMutexLock m_lock;
  ITickClock& m_clock;
  StatDataFolder m_folder;
  SystemPathNames m_names;
  DriverProcessNames m_processes;
  DataFolderLayoutFile m_layout;
  ServiceStatEventLog m_events;
};

}  // namespace zv
