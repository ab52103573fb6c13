// The cache service ZenvrSvc beside the daemon on the world's private root: files read through the view reach
// the statistics database; a build on request copies them into the cache, reads come from the cache with the
// same bytes, a changed source file is read fresh, the statistics outlive a restart of the service, the service
// links to the daemon again when the daemon restarts, a service killed in the middle of a build leaves a cache
// file the driver loads and caching on after its next start, and a user holding idle connections to the daemon
// shuts out neither the service nor root.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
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
#include "platform/base/unique_fd.h"
#include "platform/host/control_wire.h"
#include "platform/host/unix_socket_address.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error_codes.h"
#include "platform/win32/nt_service.h"
#include "platform/win32/service_manager.h"
#include "platform/win32/sync_api.h"
#include "service/service_identity.h"
#include "service/sqlite_database.h"
#include "service/zenvaro_service.h"
#include "tests/e2e/service_world.h"

namespace zvtest {
namespace {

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
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  ASSERT_TRUE(ReadUntilStored()) << "the journal did not reach the statistics database";
  ASSERT_TRUE(CachingOnWithCacheLoaded());

  const ULONGLONG cacheReads = Stat().CacheReads;  // the records are packed: copies, no references
  ReadSourceThroughView(true);
  const zv::DioStat after = Stat();
  EXPECT_GT(ULONGLONG{after.CacheReads}, cacheReads) << "the files were not read from the cache";
  EXPECT_EQ(ULONG{after.Flags}, 0u);

  // A source file changed after the build is read fresh.
  const std::string name = sourceFiles.begin()->first;
  const std::string changed = Pattern(sourceFiles.begin()->second.size(), 99);
  WriteAll(sourceView + "/" + name, changed);
  EXPECT_EQ(ReadAll(sourceView + "/" + name, true), changed);
  EXPECT_EQ(ReadAll(sourceView + "/" + name), changed);
}

// A source file rewritten with its size and times kept (cp -p) while nothing opens it, before a later pass that
// copies another file and so stamps a newer build time: after that pass the file is read as it is now.
TEST_F(ServiceBesideZenvar, AFileChangedWithItsTimesPutBackBeforeALaterPassIsReadAsItIsNow) {
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  ASSERT_TRUE(ReadUntilStored());
  ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded));
  const std::string name = "readme.txt";
  const std::string path = sourceDir + "/" + name;
  const ULONGLONG served = Stat().CacheReads;
  ASSERT_TRUE(ReadAll(sourceView + "/" + name, true) == sourceFiles[name]);
  ASSERT_GT(ULONGLONG{Stat().CacheReads}, served) << "the copy is served before the change";
  const std::uint64_t firstBuild = CacheFileHeader().BuildTime;

  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  const std::string changed = Pattern(sourceFiles[name].size(), 123);
  WriteAll(path, changed);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);

  // Another file, read until a pass has copied it: that pass stamps a newer build time.
  const std::string fresh = "apps/fresh.bin";
  WriteAll(sourceDir + "/" + fresh, Pattern(200'000, 124));
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (CacheFileHeader().BuildTime == firstBuild) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no later pass copied a file";
    const LONGLONG start = Stat().BusyTime;
    while (Stat().BusyTime - start < kBusyTime && std::chrono::steady_clock::now() < deadline)
      ReadAll(sourceView + "/" + fresh, true);
    ASSERT_TRUE(BuildNow());
  }
  ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded));
  EXPECT_TRUE(ReadAll(sourceView + "/" + name, true) == changed) << "the old copy was served (O_DIRECT)";
  EXPECT_TRUE(ReadAll(sourceView + "/" + name) == changed) << "the old copy was served (page cache)";
}

TEST_F(ServiceBesideZenvar, StatisticsOutliveARestartOfTheService) {
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  ASSERT_TRUE(ReadUntilStored());
  // This program read them; it lives on no volume, so the driver names it to nobody, and its host path is
  // never stored.
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::transform(self.begin(), self.end(), self.begin(), [](unsigned char c) { return std::toupper(c); });
  const std::vector<std::string> programs = ReadingPrograms();
  EXPECT_EQ(std::find(programs.begin(), programs.end(), self), programs.end()) << ::testing::PrintToString(programs);
  const std::vector<std::string> stored = StatisticsFiles();
  ASSERT_EQ(Service({"-stop"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  EXPECT_EQ(StatisticsFiles(), stored);
}

// The daemon restarts under the running service: the service's next request finds it gone or a connection of
// the old daemon, and it links to the new one. It still collects the journal and builds, and reads come from
// the cache again.
TEST_F(ServiceBesideZenvar, TheServiceLinksAgainWhenTheDaemonRestarts) {
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  ASSERT_TRUE(ReadUntilStored());

  zv::HandleHolder event;
  event.Set(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, zv::CACHE_NOW_EVENT_NAME));
  ASSERT_TRUE(event.IsValid());
  for (int restart = 0; restart < 2; ++restart) {
    SCOPED_TRACE(restart);
    ASSERT_EQ(StopDaemon(), 0);
    // A build request ends the service's wait: its next pass finds no daemon. The pause only gives it the time
    // to run; a slower service meets the new daemon instead, which the test shows all the same.
    ASSERT_TRUE(SetEvent(event.Get()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    StartDaemon();
    ASSERT_TRUE(ServiceRunning());
    const std::string name = "after-restart-" + std::to_string(restart) + ".bin";
    sourceFiles[name] = Pattern(40'000, 20 + restart);
    WriteAll(sourceView + "/" + name, sourceFiles[name]);
    ASSERT_TRUE(ReadUntilStored()) << "the journal of the new daemon did not reach the statistics database";
    ASSERT_TRUE(ServiceRunning());
    ASSERT_TRUE(WaitUntil(CachingOnWithCacheLoaded));
    const ULONGLONG cacheReads = Stat().CacheReads;
    ReadSourceThroughView(true);
    EXPECT_GT(ULONGLONG{Stat().CacheReads}, cacheReads) << "the files were not read from the cache";
  }
}

// A service killed while it fills the cache file: the file stays one the driver loads, the next start switches
// caching back on, and every file reads with its own bytes.
TEST_F(ServiceBesideZenvar, AServiceKilledMidBuildLeavesAValidCacheAndCachingBackOn) {
  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  ASSERT_TRUE(ReadUntilStored());

  // Large files on the slow source make the next build long enough to be caught while it copies.
  for (int i = 0; i < 6; ++i) {
    const std::string name = "big" + std::to_string(i) + ".bin";
    sourceFiles[name] = Pattern(1 << 20, 10 + i);
    WriteAll(sourceView + "/" + name, sourceFiles[name]);
  }
  ASSERT_TRUE(KeepDisksBusy());
  zv::HandleHolder event;
  event.Set(OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, zv::CACHE_NOW_EVENT_NAME));
  ASSERT_TRUE(event.IsValid() && SetEvent(event.Get()));
  // Caching off while the event is set: the build runs. Once it wrote the checked directory back, it copies.
  ASSERT_TRUE(WaitUntil([] { return (Stat().Flags & 1) != 0; })) << "the build did not start";
  const auto written = CacheFileWriteTime();
  zv::win32::ServiceRunState state;
  ASSERT_EQ(zv::win32::ReadServiceRunState(zv::kServiceName, &state), static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_GT(state.pid, 1);
  // The copy lasts a fraction of a second: the service runs in short steps and is looked at while stopped, so the
  // copy is caught however late this test gets the processor. Stopped, it may hold the event's lock: the build is
  // told running by caching being off.
  struct Resume {
    pid_t pid;
    bool killed = false;
    ~Resume() {
      if (!killed) ::kill(pid, SIGCONT);  // a failed step leaves the service to stop as usual
    }
  } resume{state.pid};
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  bool copying = false;
  while (!copying && std::chrono::steady_clock::now() < deadline) {
    ASSERT_EQ(::kill(state.pid, SIGCONT), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(::kill(state.pid, SIGSTOP), 0);
    ASSERT_TRUE(WaitUntil([&] { return Stopped(state.pid); }));
    copying = CacheFileWriteTime() != written && !(CacheFileFlags() & zv::CF_NOTVALID);
    ASSERT_NE(Stat().Flags & 1, 0u) << (copying ? "the build ended too soon" : "the build ended without copying");
  }
  ASSERT_TRUE(copying) << "the build copies nothing";
  ASSERT_EQ(::kill(state.pid, SIGKILL), 0);
  resume.killed = true;
  ASSERT_TRUE(WaitUntil([] { return !ServiceRunning(); }));
  EXPECT_NE(ULONG{Stat().Flags} & 1, 0u) << "caching is off while no build runs";
  ResetEvent(event.Get());  // nobody asks for a build: the next start alone brings caching back

  ASSERT_EQ(Service({"-start"}), 0);
  EXPECT_TRUE(WaitUntil(CachingOnWithCacheLoaded)) << "caching did not come back with the cache file loaded";
  ReadSourceThroughView(true);
  ReadSourceThroughView(false);
}

// An unprivileged user holding every connection he can get, and never sending a thing: root still switches
// caching off and on, and the service started after him still collects its journal.
TEST_F(ServiceBesideZenvar, AnUnprivilegedUserHoldingIdleConnectionsShutsOutNeitherServiceNorRoot) {
  int readyPipe[2], holdPipe[2];
  ASSERT_EQ(::pipe2(readyPipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(holdPipe, O_CLOEXEC), 0);
  zv::UniqueFd readyRead(readyPipe[0]), readyWrite(readyPipe[1]), holdRead(holdPipe[0]), holdWrite(holdPipe[1]);
  ChildProcess flood([&] {
    ::close(holdWrite.get());  // the test's own copy alone keeps the connections held
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0)
      return 100;
    int error = 0;
    const auto address = zv::UnixSocketAddress::For(zv::ControlSocketPath(), &error);
    if (!address) return 101;
    for (int i = 0; i < 200; ++i) {
      const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
      if (fd < 0) return 102;
      if (::connect(fd, address->Get(), address->Size()) != 0) return 103;
    }
    const char byte = 1;
    if (::write(readyWrite.get(), &byte, 1) != 1) return 104;
    ReadByteWithin(holdRead.get(), std::chrono::minutes(10));  // until the test lets go
    return 0;
  });
  ::close(readyWrite.release());
  ::close(holdRead.release());
  ASSERT_TRUE(ReadByteWithin(readyRead.get(), std::chrono::seconds(60))) << "the 200 connections were not made";

  HANDLE device = CreateFileW(zv::ZENVAR_USER_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(device, zv::DIO_NT_RESET_CACHE, nullptr, 0, nullptr, 0, &returned, nullptr))
      << GetLastError();
  EXPECT_NE(ULONG{Stat().Flags} & 1, 0u) << "caching is not off";
  EXPECT_TRUE(DeviceIoControl(device, zv::DIO_NT_LOOKUP_CACHE, nullptr, 0, nullptr, 0, &returned, nullptr))
      << GetLastError();
  EXPECT_EQ(ULONG{Stat().Flags} & 1, 0u) << "caching is not back on";
  CloseHandle(device);

  ASSERT_EQ(Service({"-install"}), 0);
  ASSERT_EQ(Service({"-start"}), 0);
  EXPECT_TRUE(ReadUntilStored()) << "the service did not collect its journal";

  ::close(holdWrite.release());
  EXPECT_EQ(flood.Wait(std::chrono::seconds(60)), 0);
}

}  // namespace
}  // namespace zvtest
