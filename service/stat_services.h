// What the statistics database needs from pieces that live elsewhere, each behind a small interface so that
// tests can fake it. The service wires in the platform's named mutex "STAT_ZENVARO_MUTEX", TickCount64, the data
// folder with settings.ini and its text files, the driver link and the path functions once those are built.
#pragma once

#include "driver/control_records.h"
#include "platform/base/win_types.h"

#include <string>
#include <vector>

namespace zv {

// The named mutex "STAT_ZENVARO_MUTEX" (session-local). The thread that holds it may take it again. A wait
// that gives up throws CppSQLite3Exception with SQLITE_BUSY, so no caller waits forever.
class IStatLock {
 public:
  virtual ~IStatLock() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
};

class ITickClock {
 public:
  virtual ~ITickClock() = default;
  virtual ULONGLONG TickCount64() = 0;
};

// The shared data folder with settings.ini (section "Zenvaro") and its UTF-8 text files.
class IDataFolder {
 public:
  virtual ~IDataFolder() = default;
  // The folder, created when missing, without a trailing separator.
  virtual std::string Path() = 0;
  // A text value of settings.ini, at most 259 bytes; empty when the file or the key is missing.
  virtual std::string GetSettingText(const char* key) = 0;
  // A number below lowest, or a value that is no number, gives the default.
  virtual int GetSettingInt(const char* key, int defaultValue, int lowest) = 0;
  // The lines of a text file of the folder as the line reader returns them (empty lines passed over, the
  // reading ended by a line of nothing but carriage returns); false when the file does not open.
  virtual bool ReadTextLines(const char* name, std::vector<std::u16string>* lines) = 0;
};

// The long form of a path and upper case, as the platform's path functions give them.
class IPathNames {
 public:
  virtual ~IPathNames() = default;
  // False (and the path unchanged) when the long form cannot be had, for instance for a missing file.
  virtual bool GetLongPathName(std::string* path) = 0;
  virtual bool GetLongPathName(std::u16string* path) = 0;
  virtual void MakeUpper(std::string* text) = 0;
  virtual void MakeUpper(std::u16string* text) = 0;
};

// Who runs a process: the driver's answer, or the process's own main module when the driver has none.
class IProcessNames {
 public:
  virtual ~IProcessNames() = default;
  // DIO_NT_GETPROCESSNAME; false when the request fails.
  virtual bool TryGetProcessName(ULONG processId, DioProcessName* reply) = 0;
  // The path of the process's main module (Windows form, 8-bit); false when the process cannot be opened.
  virtual bool GetProcessModulePath(ULONG processId, std::string* path) = 0;
};

struct LayoutFileInfo {
  ULONGLONG FileIndex = 0;
  ULONGLONG LastWriteTime = 0;
  ULONGLONG FileSize = 0;
};

// The system prefetcher's layout file and the files it names.
class ILayoutFile {
 public:
  virtual ~ILayoutFile() = default;
  // Its lines (UTF-16 text) as the line reader returns them; false when there is no layout file.
  virtual bool ReadLines(std::vector<std::u16string>* lines) = 0;
  // Opens the file without access rights and reads its identity; false when it cannot be opened or queried.
  virtual bool QueryFile(const std::u16string& path, LayoutFileInfo* info) = 0;
};

class IStatEventLog {
 public:
  virtual ~IStatEventLog() = default;
  // The database file could not be read and was replaced by a new one.
  virtual void DatabaseReplaced(const std::string& path, int errorCode, const std::string& errorMessage) = 0;
  // The file could not be rewritten with larger pages and keeps its old ones.
  virtual void PagesKept(const std::string& path, int errorCode, const std::string& errorMessage) = 0;
};

struct StatDatabaseServices {
  IStatLock& lock;
  ITickClock& clock;
  IDataFolder& dataFolder;
  IPathNames& pathNames;
  IProcessNames* processNames = nullptr;  // none: every process but 0 and 4 is "unknown"
  ILayoutFile* layoutFile = nullptr;      // none: a new database is not seeded
  IStatEventLog* eventLog = nullptr;
};

}  // namespace zv
