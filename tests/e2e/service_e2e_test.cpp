// The cache service ZenvrSvc beside the daemon on the world's private root: files read through the view reach
// the statistics database, a build on request copies them into the cache, reads come from the cache with the
// same bytes, a changed source file is read fresh, and the statistics outlive a restart of the service.
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/data_folder.h"
#include "common/driver_requests.h"
#include "common/handle_holder.h"
#include "common/settings_store.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/nt_service.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/sync_api.h"
#include "service/service_identity.h"
#include "service/sqlite_database.h"
#include "service/zenvaro_service.h"
#include "tests/e2e/zenvar_world.h"

namespace zvtest {
namespace {

constexpr auto kBound = std::chrono::seconds(120);

class ServiceBesideZenvar : public ZenvarWorld {
 protected:
  void TearDown() override {
    if (root) {
      Service({"-uninstall", "-silent"});  // stops it first
      zv::win32::ServiceRunState state;
      if (zv::win32::ReadServiceRunState(zv::kServiceName, &state) == ERROR_SUCCESS && state.running &&
          state.pid > 1)
        ::kill(state.pid, SIGKILL);
    }
    ZenvarWorld::TearDown();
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

  // Names of the files the statistics database holds.
  static std::vector<std::string> StatisticsFiles() {
    std::vector<std::string> names;
    CppSQLite3DB db;
    db.open(zv::DataFilePath("filestat.dat").c_str(), true);
    for (CppSQLite3Query q = db.execQuery("select name from files;"); !q.eof(); q.nextRow())
      names.emplace_back(q.getStringField(0));
    return names;
  }

  // Reads the source through the view, unbuffered so that the disks count as busy, until the service stored
  // every file in its statistics.
  bool ReadUntilJournaled() {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      ReadSourceThroughView(true);
      if (StatisticsFiles().size() >= sourceFiles.size()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  // Sets the cache-now event and waits until the build pass reset it.
  static bool BuildNow() {
    zv::HandleHolder event;
    event.Set(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, zv::CACHE_NOW_EVENT_NAME));
    if (!event.IsValid() || !SetEvent(event.Get())) return false;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (WaitForSingleObject(event.Get(), 0) == WAIT_TIMEOUT) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(ServiceBesideZenvar, StartsBesideTheDaemonAndStopsCleanly) {
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  EXPECT_TRUE(ServiceRunning());
  ASSERT_EQ(Service({"-pause"}), 0);
  ASSERT_EQ(Service({"-continue"}), 0);
  ASSERT_EQ(Service({"-stop"}), 0);
  EXPECT_EQ(CleanShutdown(), 1u);
}

TEST_F(ServiceBesideZenvar, ReadsAreJournaledBuiltIntoTheCacheAndServedFromIt) {
  if (!kJournalReachesStatistics) GTEST_SKIP() << "kJournalReachesStatistics";
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  ASSERT_TRUE(ReadUntilJournaled()) << "the journal did not reach the statistics database";
  ASSERT_TRUE(BuildNow()) << "the build on request did not end";

  const zv::DioStat before = Stat();
  ReadSourceThroughView(true);
  const zv::DioStat after = Stat();
  EXPECT_GT(after.CacheReads, before.CacheReads);
  EXPECT_EQ(after.Flags, 0u);

  // A source file changed after the build is read fresh.
  const std::string name = sourceFiles.begin()->first;
  const std::string changed = Pattern(sourceFiles.begin()->second.size(), 99);
  WriteAll(sourceView + "/" + name, changed);
  EXPECT_EQ(ReadAll(sourceView + "/" + name, true), changed);
}

TEST_F(ServiceBesideZenvar, StatisticsOutliveARestartOfTheService) {
  if (!kJournalReachesStatistics) GTEST_SKIP() << "kJournalReachesStatistics";
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  ASSERT_TRUE(ReadUntilJournaled());
  const std::vector<std::string> stored = StatisticsFiles();
  ASSERT_EQ(Service({"-stop"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  EXPECT_EQ(StatisticsFiles(), stored);
}

}  // namespace
}  // namespace zvtest
