#include "service/zenvaro_service.h"

#include "common/data_folder.h"
#include "common/driver_link.h"
#include "common/handle_holder.h"
#include "common/null_dacl_security_attributes.h"
#include "common/settings_store.h"
#include "common/tests/driver_peer.h"
#include "platform/host/admin_group.h"
#include "platform/base/utf.h"
#include "platform/win32/mapping_api.h"
#include "platform/win32/sync_api.h"
#include "service/service_messages.h"
#include "service/sqlite_database.h"
#include "testsupport/child_process.h"
#include "testsupport/private_root.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <memory>
#include <mutex>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr DWORD kAnswerWaitMs = 10000;

class ZenvaroServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zv::ResetDriverLinkForTests();
    SetServiceEventSink([this](const ServiceEvent& event) {
      std::lock_guard<std::mutex> hold(m_lock);
      m_events.push_back(event);
    });
  }
  void TearDown() override {
    SetServiceEventSink({});
    zv::ResetDriverLinkForTests();
  }
  std::vector<DWORD> EventIds() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<DWORD> ids;
    for (const auto& e : m_events) ids.push_back(e.id);
    return ids;
  }
  static DWORD CleanShutdown() { return zv::CSettingsStore::LocalMachine().GetDword(u"Service", u"CleanShutdown", 7); }

  std::mutex m_lock;
  std::vector<ServiceEvent> m_events;
};

TEST_F(ZenvaroServiceTest, ShowsItsUsageOnStandardOutput) {
  zvtest::PrivateRoot root;
  zv::CZenvaroService service;
  testing::internal::CaptureStdout();
  service.ShowUsage();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Zenvaro service which manage disk cache\n"
            "Usage: ZenvrSvc [ -install | -uninstall | -remove | -start | -pause | -continue | -stop | -help | -? ]\n");
  EXPECT_EQ(service.ServiceName(), u"ZENVAROSVC");
  EXPECT_EQ(service.DisplayName(), u"Zenvaro Service");
  EXPECT_EQ(service.Description(), u"Zenvaro cache managment service");
  EXPECT_EQ(service.ControlsAccepted(), 3u);
}

TEST_F(ZenvaroServiceTest, AnExceptionThatEndsTheRunGoesThroughTheCrashFilter) {
  zvtest::PrivateRoot root;
  {
    zv::CZenvaroService service;
    service.OnUnhandledException(kCppExceptionCode);
  }
  EXPECT_EQ(EventIds(), (std::vector<DWORD>{zv::MSG_SYSTEM_EXCEPTION, zv::MSG_DUMP_CREATED}));
  std::lock_guard<std::mutex> hold(m_lock);
  EXPECT_EQ(m_events[0].strings, std::vector<std::u16string>{u"E06D7363"});
  const std::string report = root.path() + "/var/lib/zenvaro/crash/ZenvaroService_000.dmp";
  EXPECT_EQ(m_events[1].strings, std::vector<std::u16string>{zv::Utf8ToUtf16(report)});
}

TEST_F(ZenvaroServiceTest, WithoutTheDriverItStartsAndEndsAtItsFirstPassAsCleanlyEnded) {
  zvtest::PrivateRoot root;
  zv::CZenvaroService service;
  service.RunService(0, nullptr);
  EXPECT_EQ(EventIds(), (std::vector<DWORD>{zv::MSG_SERVICE_STARTED, zv::MSG_DRIVER_EXCEPTION}));
  std::lock_guard<std::mutex> hold(m_lock);
  EXPECT_EQ(m_events[0].strings, std::vector<std::u16string>{u"Zenvaro Service"});
  EXPECT_EQ(m_events[0].type, EVENTLOG_INFORMATION_TYPE);
  EXPECT_EQ(m_events[1].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(CleanShutdown(), 1u);
}

// The admin group may write the data folder: the service's start gives its files their rules without following
// a link planted there, and keeps the statistics, which name the files every user read, to root and that group.
TEST_F(ZenvaroServiceTest, TheStartKeepsTheDataFolderRulesWithoutFollowingALink) {
  zvtest::PrivateRoot root;
  zvtest::TempDir outside("outside");
  ASSERT_TRUE(zv::CreateDataFolder());
  const std::string target = outside / "secret";
  std::ofstream(target) << "x";
  ASSERT_EQ(::chown(target.c_str(), 4321, 4321), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(target.c_str(), zv::DataFilePath("exclude.ini").c_str()), 0);
  const std::string statistics = zv::DataFilePath("filestat.dat");
  std::ofstream(statistics).flush();  // an earlier run's, readable by everyone
  ASSERT_EQ(::chmod(statistics.c_str(), 0644), 0);

  zv::CZenvaroService service;
  service.RunService(0, nullptr);

  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4321u);
  ASSERT_EQ(::lstat(statistics.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  if (const auto admins = zv::AdminGroupId()) {
    EXPECT_EQ(st.st_gid, *admins);
  }
}

// A file in the data folder's place of filestat.dat that is no database: the service's own run replaces it and
// tells so in its event log; the new database is one the service reads.
TEST_F(ZenvaroServiceTest, ADamagedStatisticsDatabaseIsReplacedAndTheEventLogSaysSo) {
  zvtest::PrivateRoot root;
  ASSERT_TRUE(zv::CreateDataFolder());
  const std::string path = zv::DataFilePath("filestat.dat");
  std::ofstream(path, std::ios::binary) << std::string(4096, '\x5A');
  zv::CZenvaroService service;
  service.RunService(0, nullptr);
  ASSERT_EQ(EventIds(), (std::vector<DWORD>{zv::MSG_STAT_DATABASE_REPLACED, zv::MSG_SERVICE_STARTED,
                                            zv::MSG_DRIVER_EXCEPTION}));
  {
    std::lock_guard<std::mutex> hold(m_lock);
    EXPECT_EQ(m_events[0].type, EVENTLOG_WARNING_TYPE);
    ASSERT_EQ(m_events[0].strings.size(), 3u);
    EXPECT_EQ(m_events[0].strings[0], zv::Utf8ToUtf16(path));
    EXPECT_EQ(m_events[0].strings[1], u"SQLITE_NOTADB");
  }
  CppSQLite3DB db;
  db.open(path.c_str(), true);
  EXPECT_EQ(db.queryInt("select ver from version;"), 7);
}

std::string Utf16LeBytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// The layout file of the data folder seeds a new database in the service's own run: every file it names that is
// there and not empty, as one read by "unknown" (its ten-fold bytes cut to its size like any record's); paths
// without a drive letter are passed over.
TEST_F(ZenvaroServiceTest, ANewStatisticsDatabaseIsSeededFromTheLayoutFile) {
  zvtest::PrivateRoot root;
  const std::string volume = root.AddVolume(u"\\Device\\HarddiskVolume1", u'C');
  std::filesystem::create_directories(volume + "/apps");
  std::ofstream(volume + "/apps/tool.bin", std::ios::binary) << std::string(3000, 't');
  std::ofstream(volume + "/boot.cfg", std::ios::binary) << std::string(70, 'b');
  std::ofstream(volume + "/empty.txt", std::ios::binary);
  ASSERT_TRUE(zv::CreateDataFolder());
  std::ofstream(zv::DataFilePath("layout.ini"), std::ios::binary)
      << "\xFF\xFE"
      << Utf16LeBytes(u"C:\\apps\\tool.bin\r\nC:\\missing.dll\r\nC:\\empty.txt\r\n/elsewhere/x\r\nC:\\boot.cfg\r\n");

  zv::CZenvaroService service;
  service.RunService(0, nullptr);
  CppSQLite3DB db;
  db.open(zv::DataFilePath("filestat.dat").c_str(), true);
  std::vector<std::string> rows;
  for (CppSQLite3Query q = db.execQuery(
           "select folders.path, files.name, files.filesize, summary.apid, summary.numreads, summary.readbytes "
           "from files join folders on folders.iid = files.pid join summary on summary.fid = files.iid "
           "order by files.name;");
       !q.eof(); q.nextRow()) {
    std::string row;
    for (int i = 0; i < q.numFields(); ++i) row += (i ? "|" : "") + std::string(q.getStringField(i));
    rows.push_back(row);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"C:|BOOT.CFG|70|0|1|70", "C:\\APPS|TOOL.BIN|3000|0|1|3000"}));
}

// Settings that are no numbers the service can use take their defaults, and its event log says so once each.
// Another program holding the statistics when the service starts delays the start; it does not end the service.
TEST_F(ZenvaroServiceTest, AStatisticsDatabaseHeldAtTheStartIsWaitedFor) {
  zvtest::PrivateRoot root;
  {
    zv::CZenvaroService first;
    first.RunService(0, nullptr);  // makes the database; ends at its first pass without the driver
  }
  m_events.clear();
  CppSQLite3DB holder;
  holder.open(zv::DataFilePath("filestat.dat").c_str(), false);
  holder.execDML("begin exclusive;");
  zv::CZenvaroService service;
  std::thread thread([&service] { service.RunService(0, nullptr); });
  // Longer than the database's own busy wait, so the service has met the lock at least once.
  std::this_thread::sleep_for(std::chrono::milliseconds(CppSQLite3DB::kBusyTimeoutMs + 1000));
  holder.execDML("commit;");
  holder.close();
  thread.join();
  EXPECT_EQ(EventIds(), (std::vector<DWORD>{zv::MSG_SERVICE_STARTED, zv::MSG_DRIVER_EXCEPTION}));
}

TEST_F(ZenvaroServiceTest, UnreadableSettingsAreToldInTheEventLog) {
  zvtest::PrivateRoot root;
  ASSERT_TRUE(zv::CreateDataFolder());
  std::ofstream(zv::DataFilePath("settings.ini")) << "[Zenvaro]\nidletimebuild=soon\ncacheupdateinterval=-5\n";
  zv::CZenvaroService service;
  service.RunService(0, nullptr);
  ASSERT_EQ(EventIds(), (std::vector<DWORD>{zv::MSG_SETTING_UNREADABLE, zv::MSG_SETTING_UNREADABLE,
                                            zv::MSG_SERVICE_STARTED, zv::MSG_DRIVER_EXCEPTION}));
  std::lock_guard<std::mutex> hold(m_lock);
  const std::u16string file = zv::Utf8ToUtf16(zv::DataFilePath("settings.ini"));
  EXPECT_EQ(m_events[0].strings, (std::vector<std::u16string>{u"idletimebuild", u"soon", file, u"60"}));
  EXPECT_EQ(m_events[1].strings, (std::vector<std::u16string>{u"cacheupdateinterval", u"-5", file, u"3600"}));
  EXPECT_EQ(m_events[0].type, EVENTLOG_WARNING_TYPE);
}

// Runs the service on its own thread and answers one control-channel request while it runs.
TEST_F(ZenvaroServiceTest, RunsUntilStoppedAnsweringTheControlChannelWithZero) {
  for (DWORD cleanBefore : {1u, 0u}) {
    SCOPED_TRACE(cleanBefore);
    zvtest::DriverPeer peer;
    peer.handlers.volumeList = [](zv::DioVolumeList& list) {
      list.Slots[0].VolumeId = 0x100;
      list.VolumeMask = list.CacheFileMask = list.ManagedMemoryMask = 0x1;
    };
    peer.Start();
    zv::CSettingsStore::LocalMachine().SetDword(u"Service", u"CleanShutdown", cleanBefore);
    m_events.clear();

    zv::CZenvaroService commandLineRun;  // such as "-start", still about when the service starts
    zv::CZenvaroService service;
    std::thread thread([&service] { service.RunService(0, nullptr); });

    // The service makes the channel when its run begins.
    zv::HandleHolder mutex, request, answer, mapping;
    for (int i = 0; i < 10000 && !mapping; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      mapping.Set(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, u"Global\\ZenvaroControlChanel_mmf"));
    }
    mutex.Set(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Global\\ZenvaroControlChanel_mutex"));
    request.Set(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\ZenvaroControlChanel_start"));
    answer.Set(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\ZenvaroControlChanel_complete"));
    auto* block = static_cast<BYTE*>(MapViewOfFile(mapping.Get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(block, nullptr);
    const ULONG command = 0x1234;
    const ULONG size = 0xFFFFFFFF;
    std::memcpy(block + 4, &command, 4);
    std::memcpy(block + 8, &size, 4);
    SetEvent(request.Get());
    EXPECT_EQ(WaitForSingleObject(answer.Get(), kAnswerWaitMs), WAIT_OBJECT_0);
    ULONG result = 1;
    std::memcpy(&result, block + 4, 4);
    EXPECT_EQ(result, 0u);
    UnmapViewOfFile(block);
    { zv::CZenvaroService another; }  // "-stop" while it runs: the channel stays the running service's
    SetEvent(request.Get());
    EXPECT_EQ(WaitForSingleObject(answer.Get(), kAnswerWaitMs), WAIT_OBJECT_0);

    service.RequestStop();
    thread.join();
    EXPECT_EQ(EventIds(), std::vector<DWORD>{zv::MSG_SERVICE_STARTED});
    EXPECT_EQ(peer.handlers.CountCalls("ToggleVolume"), cleanBefore ? 0 : 1);
    EXPECT_EQ(CleanShutdown(), 1u);
    zv::ResetDriverLinkForTests();
  }
}

// A local user who made an object under the build event's name before the service started: the service says
// so in its event log and runs on, and no failed wait on that name starts a build.
TEST_F(ZenvaroServiceTest, AnotherUsersObjectUnderTheBuildEventsNameIsReportedAndStartsNoBuild) {
  zvtest::DriverPeer peer;
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  zvtest::ChildProcess squatter([&ready, &release] {
    ::close(ready[0]);
    ::close(release[1]);
    if (::setgid(4343) != 0 || ::setuid(4343) != 0) return 10;
    zv::NullDaclSecurityAttributes security;
    if (!CreateEventW(security.Get(), FALSE, FALSE, zv::CACHE_NOW_EVENT_NAME)) return 11;
    (void)!::write(ready[1], "r", 1);
    zvtest::ReadByteWithin(release[0], std::chrono::minutes(2));
    return 0;
  });
  ::close(ready[1]);
  ::close(release[0]);
  ASSERT_TRUE(zvtest::ReadByteWithin(ready[0], std::chrono::seconds(60)));

  zv::CZenvaroService service;
  // The first collection ends the run: the pass then decides on a build with the stop already asked for.
  peer.handlers.journal = [&service](zv::DioJornal& reply) {
    reply.Count = 0;
    service.RequestStop();
    return STATUS_SUCCESS;
  };
  peer.Start();
  std::thread thread([&service] { service.RunService(0, nullptr); });
  thread.join();
  ::close(release[1]);
  ::close(ready[0]);
  EXPECT_EQ(squatter.Wait(std::chrono::seconds(60)), 0);

  EXPECT_EQ(EventIds(), (std::vector<DWORD>{zv::MSG_CACHE_NOW_EVENT_REFUSED, zv::MSG_SERVICE_STARTED}));
  EXPECT_EQ(peer.handlers.CountCalls("CollectJournal"), 1);
  EXPECT_EQ(peer.handlers.CountCalls("SetCaching(0)"), 0) << "a build started";
  std::lock_guard<std::mutex> hold(m_lock);
  ASSERT_FALSE(m_events.empty());
  EXPECT_EQ(m_events[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(m_events[0].strings,
            (std::vector<std::u16string>{u"Global\\ZenvaroCacheNowEvent", u"Error:5 (access denied)"}));
}

// The service's thread gives way to applications, for the processor and for the disks.
TEST_F(ZenvaroServiceTest, TheServiceThreadRunsBelowNormalPriority) {
  zvtest::DriverPeer peer;
  zv::CZenvaroService service;
  std::atomic<pid_t> serviceThread{0};
  int nice = -100;
  long ioPriority = -1;
  peer.handlers.journal = [&](zv::DioJornal& reply) {
    reply.Count = 0;
    nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(serviceThread.load()));
    ioPriority = ::syscall(SYS_ioprio_get, 1 /* one process or thread */, serviceThread.load());
    service.RequestStop();
    return STATUS_SUCCESS;
  };
  peer.Start();
  std::thread thread([&service, &serviceThread] {
    serviceThread = ::gettid();
    service.RunService(0, nullptr);
  });
  thread.join();
  EXPECT_EQ(nice, 5);
  EXPECT_EQ(ioPriority, (2 << 13) | 5);  // best effort, level 5
}

}  // namespace
