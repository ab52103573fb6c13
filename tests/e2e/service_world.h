// The cache service ZenvrSvc beside the daemon on the world's private root, with what its tests ask of both:
// reads through the view that keep the disks busy, builds on request, the driver's statistics and cache state.
#pragma once

#include <grp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/cache_file_format.h"
#include "common/data_folder.h"
#include "common/driver_link.h"
#include "common/driver_requests.h"
#include "common/handle_holder.h"
#include "common/settings_store.h"
#include "driver/control_codes.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/nt_service.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/sync_api.h"
#include "service/service_identity.h"
#include "service/sqlite_database.h"
#include "service/zenvaro_service.h"
#include "tests/e2e/zenvar_world.h"

namespace zvtest {

inline constexpr auto kBound = std::chrono::seconds(120);
inline constexpr LONGLONG kBusyTime = 5'000'000;  // 0.5 s in the driver's 100 ns units

// The service beside the daemon on a source volume that reads like a disk, with an empty cache file.
class ServiceBesideZenvar : public ZenvarWorld {
 protected:
  ServiceBesideZenvar() {
    slowSource = true;
    emptyCache = true;
  }

  void TearDown() override {
    if (root) {
      Service({"-uninstall", "-silent"});  // stops it first
      zv::win32::ServiceRunState state;
      if (zv::win32::ReadServiceRunState(zv::kServiceName, &state) == ERROR_SUCCESS && state.running &&
          state.pid > 1)
        ::kill(state.pid, SIGKILL);
    }
    ZenvarWorld::TearDown();
    zv::ResetDriverLinkForTests();  // the next test's daemon has a socket of its own
  }

  static int Service(const std::vector<std::string>& arguments) {
    ChildProcess child(ZV_ZENVRSVC_PROGRAM, arguments);
    EXPECT_TRUE(child.started());
    return child.Wait(std::chrono::seconds(60));
  }

  static bool ServiceRunning() {
    zv::win32::ServiceRunState state;
    return zv::win32::QueryInstalledService(zv::kServiceName, &state) == ERROR_SUCCESS && state.running;
  }

  static DWORD CleanShutdown() {
    return zv::CSettingsStore::LocalMachine().GetDword(u"Service", u"CleanShutdown", 7);
  }

  static zv::DioStat Stat() {
    zv::StatRequest request;
    EXPECT_TRUE(request.TryQuery(zv::DIO_NT_GET_STAT));
    return request.OutRecord;
  }

  void ReadSourceThroughView(bool direct) {
    for (const auto& [name, bytes] : sourceFiles) EXPECT_EQ(ReadAll(sourceView + "/" + name, direct), bytes) << name;
  }

  // Name and size of every file the statistics database holds, in name order.
  static std::vector<std::string> StatisticsFiles() {
    std::vector<std::string> files;
    CppSQLite3DB db;
    db.open(zv::DataFilePath("filestat.dat").c_str(), true);
    for (CppSQLite3Query q = db.execQuery("select name, filesize from files order by name, filesize;"); !q.eof();
         q.nextRow())
      files.push_back(std::string(q.getStringField(0)) + " " + q.getStringField(1));
    return files;
  }

  // The programs charged with reads of files in the statistics database, as it names them.
  static std::vector<std::string> ReadingPrograms() {
    std::vector<std::string> programs;
    CppSQLite3DB db;
    db.open(zv::DataFilePath("filestat.dat").c_str(), true);
    for (CppSQLite3Query q = db.execQuery(
             "select distinct applications.name from summary join applications on applications.iid = summary.apid "
             "order by applications.name;");
         !q.eof(); q.nextRow())
      programs.push_back(q.getStringField(0));
    return programs;
  }

  // The driver journals upper-case long names.
  bool AllSourceFilesStored() const {
    const std::vector<std::string> stored = StatisticsFiles();
    for (const auto& [name, bytes] : sourceFiles) {
      std::string row = name.substr(name.rfind('/') + 1) + " " + std::to_string(bytes.size());
      std::transform(row.begin(), row.end(), row.begin(), [](unsigned char c) { return std::toupper(c); });
      if (std::find(stored.begin(), stored.end(), row) == stored.end()) return false;
    }
    return true;
  }

  // Reads the source through the view, unbuffered, until the fixed volumes were busy for kBusyTime: the run
  // loop keeps the journal of a pass only when its disks were busy for more than 0.5 percent of it.
  bool KeepDisksBusy() {
    const LONGLONG start = Stat().BusyTime;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      ReadSourceThroughView(true);
      if (Stat().BusyTime - start >= kBusyTime) return true;
    }
    return false;
  }

  // Busy reads, then a build on request: its pass collects the journal of the reads and writes the buffered
  // records to the database before it builds. Again until the database holds every source file.
  bool ReadUntilStored() {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!KeepDisksBusy() || !BuildNow()) return false;
      if (AllSourceFilesStored()) return true;
    }
    return false;
  }

  // Sets the cache-now event and waits until the build pass reset it.
  static bool BuildNow() {
    zv::HandleHolder event;
    event.Set(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, zv::CACHE_NOW_EVENT_NAME));
    if (!event.IsValid() || !SetEvent(event.Get())) return false;
    return WaitUntil([&] { return WaitForSingleObject(event.Get(), 0) == WAIT_TIMEOUT; });
  }

  static bool WaitUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // Whether every thread of the process is stopped by a signal.
  static bool Stopped(pid_t pid) {
    std::error_code error;
    bool any = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
      std::string stat;
      std::getline(std::ifstream(task.path() / "stat"), stat);
      const std::size_t name = stat.rfind(')');  // the command name may hold anything
      if (name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'T') return false;
      any = true;
    }
    return any;
  }

  // D:'s one cache file.
  std::string CacheFilePath() const {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(cacheDir + "/ZENVARO", error))
      return entry.path();
    return "";
  }

  std::filesystem::file_time_type CacheFileWriteTime() const {
    std::error_code error;
    return std::filesystem::last_write_time(CacheFilePath(), error);
  }

  zv::CacheFileHeader CacheFileHeader() const {
    zv::CacheFileHeader header{};
    std::ifstream(CacheFilePath(), std::ios::binary).read(reinterpret_cast<char*>(&header), sizeof header);
    return header;
  }

  // The header's flags as they are on disk; CF_NOTVALID while a directory write is under way.
  std::uint32_t CacheFileFlags() const { return CacheFileHeader().Flags; }

  // Whether the driver serves from its caches: caching is on and D:'s cache file is loaded.
  static bool CachingOnWithCacheLoaded() {
    zv::VolumeListRequest volumes;
    return (Stat().Flags & 1) == 0 && volumes.TryQuery(zv::DIO_NT_ENUM_VOLUMES_EX) &&
           volumes.OutRecord.CacheLoadedMask != 0;
  }
};

}  // namespace zvtest
