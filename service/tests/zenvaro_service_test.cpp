#include "service/zenvaro_service.h"

#include "common/data_folder.h"
#include "common/driver_link.h"
#include "common/handle_holder.h"
#include "common/settings_store.h"
#include "common/tests/driver_peer.h"
#include "platform/host/admin_group.h"
#include "platform/win32/mapping_api.h"
#include "platform/win32/sync_api.h"
#include "service/service_messages.h"
#include "testsupport/private_root.h"
#include "testsupport/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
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
  zvtest::TempDir temp("tmp");
  const char* old = std::getenv("TMPDIR");
  const std::string oldValue = old ? old : "";
  setenv("TMPDIR", temp.path().c_str(), 1);
  {
    zv::CZenvaroService service;
    service.OnUnhandledException(kCppExceptionCode);
  }
  if (old) setenv("TMPDIR", oldValue.c_str(), 1);
  else unsetenv("TMPDIR");
  EXPECT_EQ(EventIds(), (std::vector<DWORD>{zv::MSG_SYSTEM_EXCEPTION, zv::MSG_DUMP_CREATED}));
  std::lock_guard<std::mutex> hold(m_lock);
  EXPECT_EQ(m_events[0].strings, std::vector<std::u16string>{u"E06D7363"});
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

}  // namespace
