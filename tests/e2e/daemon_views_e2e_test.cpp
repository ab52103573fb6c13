// The daemon's views end to end: applications read and write through them with ordinary system calls and get
// exactly the source's bytes, also after changes behind the daemon's back and with the cache volume gone; the
// driver counts the reads it served from the cache; a stop leaves nothing mounted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <thread>

#include "driver/control_codes.h"
#include "driver/control_records.h"
#include "platform/host/control_wire.h"
#include "platform/host/volume_map.h"
#include "platform/win32/service_state_file.h"
#include "platform/win32/device_io.h"
#include "tests/e2e/zenvar_world.h"

namespace zvtest {
namespace {

class DaemonViews : public ZenvarWorld {};

// Waits until the condition holds; false when a minute went by first.
bool Within(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The driver's statistics over the control socket, as a control program reads them.
bool ReadStat(zv::DioStat& stat) {
  HANDLE device = CreateFileW(zv::ZENVAR_USER_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(device, zv::DIO_NT_GET_STAT, nullptr, 0, &stat, sizeof stat, &returned, nullptr);
  CloseHandle(device);
  return ok && returned == sizeof stat;
}

TEST_F(DaemonViews, ReadsThroughTheViewsAreTheSourcesBytesAndComeFromTheCache) {
  for (const auto& [name, bytes] : coveredFiles) {
    EXPECT_EQ(ReadAll(coveredDir + "/" + name), bytes) << "a view over its own source directory: " << name;
  }
  for (const auto& [name, bytes] : sourceFiles) {
    EXPECT_EQ(ReadAll(sourceView + "/" + name), bytes) << name;
    EXPECT_EQ(ReadAll(sourceView + "/" + name, true), bytes) << "O_DIRECT: " << name;
  }

  zv::DioStat before{};
  ASSERT_TRUE(ReadStat(before));
  for (const auto& [name, bytes] : sourceFiles) EXPECT_EQ(ReadAll(sourceView + "/" + name, true), bytes) << name;
  zv::DioStat after{};
  ASSERT_TRUE(ReadStat(after));
  EXPECT_GE(after.CacheReads - before.CacheReads, sourceFiles.size());
  EXPECT_GE(after.CacheBytes - before.CacheBytes, 300'000u + 5'000u + 70'000u + 4'096u);
}

TEST_F(DaemonViews, ChangesThroughTheViewAndUnderneathAreReadBack) {
  const std::string name = "apps/tool.bin";
  ASSERT_EQ(ReadAll(sourceView + "/" + name), sourceFiles[name]);  // its pages are in the page cache now

  std::string changed = Pattern(300'000, 7);
  {
    const int fd = ::open((sourceView + "/" + name).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, changed.data(), changed.size(), 0), static_cast<ssize_t>(changed.size()));
    ::close(fd);
  }
  EXPECT_EQ(ReadAll(sourceView + "/" + name), changed) << "written through the view";
  EXPECT_EQ(ReadAll(sourceDir + "/" + name), changed) << "and landed on the source";

  // Same size, new bytes, written to the directory beneath the view.
  changed = Pattern(300'000, 8);
  WriteAll(sourceDir + "/" + name, changed);
  EXPECT_EQ(ReadAll(sourceView + "/" + name), changed) << "written underneath";
  EXPECT_EQ(ReadAll(sourceView + "/" + name, true), changed) << "written underneath, read with O_DIRECT";
}

TEST_F(DaemonViews, AHandleOpenBeforeAChangeUnderneathReadsTheNewBytesNotTheCachedOnes) {
  const std::string name = "apps/tool.bin";
  const std::string& before = sourceFiles[name];
  const int fd = ::open((sourceView + "/" + name).c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  constexpr size_t kLength = 64 * 1024;
  void* buffer = std::aligned_alloc(4096, kLength);
  const auto readFront = [&] {
    const ssize_t n = ::pread(fd, buffer, kLength, 0);
    return n > 0 ? std::string(static_cast<char*>(buffer), size_t(n)) : std::string();
  };

  zv::DioStat stat0{}, stat1{};
  ASSERT_TRUE(ReadStat(stat0));
  EXPECT_EQ(readFront(), before.substr(0, kLength));
  ASSERT_TRUE(ReadStat(stat1));
  const ULONGLONG served = stat1.CacheReads - stat0.CacheReads;  // packed: read by value
  EXPECT_GT(served, 0u) << "the open file is served from the cache";

  // Same size, new bytes, written to the directory beneath the view while the handle stays open.
  const std::string changed = Pattern(before.size(), 9);
  WriteAll(sourceDir + "/" + name, changed);
  const std::string expected = changed.substr(0, kLength);
  // The source watch reports the change on its own thread.
  std::string seen;
  EXPECT_TRUE(Within([&] { return (seen = readFront()) == expected; }))
      << "still the " << (seen == before.substr(0, kLength) ? "cached" : "other") << " bytes";
  std::free(buffer);
  ::close(fd);
  EXPECT_EQ(ReadAll(sourceView + "/" + name, true), changed) << "a new open";
}

TEST_F(DaemonViews, ReadsKeepWorkingWhenTheCacheVolumeGoesMidRead) {
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, reads{0};
  std::thread reader([&] {
    while (!stop) {
      for (const auto& [name, bytes] : sourceFiles) {
        if (ReadAll(sourceView + "/" + name, true) != bytes) ++wrong;
        ++reads;
      }
    }
  });
  const bool started = Within([&] { return reads >= 8; });
  std::filesystem::remove_all(cacheDir);  // the cache file, its folder and the volume's own directory
  const int seen = reads;
  const bool wentOn = Within([&] { return reads >= seen + 8; });
  stop = true;
  reader.join();
  EXPECT_TRUE(started && wentOn) << "the reads stalled";
  EXPECT_EQ(wrong, 0);
  for (const auto& [name, bytes] : sourceFiles) EXPECT_EQ(ReadAll(sourceView + "/" + name), bytes) << name;
}

TEST_F(DaemonViews, StopUnmountsTheViewsAndLeavesCachingOnForTheNextStart) {
  EXPECT_EQ(DriverParameter(u"EnableCache"), 0) << "a crash from now on starts with caching off";
  ASSERT_EQ(StopDaemon(), 0);
  EXPECT_FALSE(IsFuseMount(sourceView));
  EXPECT_FALSE(IsFuseMount(coveredDir));
  EXPECT_FALSE(std::filesystem::exists(zv::win32::ServicePidPath(u"Zenvar")));
  for (const auto& [name, bytes] : coveredFiles) EXPECT_EQ(ReadAll(coveredDir + "/" + name), bytes) << name;
  EXPECT_EQ(DriverParameter(u"EnableCache"), 1);
}

TEST_F(DaemonViews, AFailedStepIsUndoneAndEndsTheDaemonWithAnError) {
  ASSERT_EQ(StopDaemon(), 0);
  const std::string config = zv::VolumeMap::ConfigPath();
  std::ifstream in(config);
  const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const struct {
    const char* what;
    std::string from, to;
  } cases[] = {
      // The view of S: is mounted by then and must go again.
      {"a view on a missing folder", "view = " + coveredDir, "view = " + coveredDir + "/missing"},
      {"a volume without its directory", "directory = " + cacheDir, "directory = " + cacheDir + "/missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string broken = good;
    ASSERT_NE(broken.find(c.from), std::string::npos);
    broken.replace(broken.find(c.from), c.from.size(), c.to);
    std::ofstream(config, std::ios::trunc) << broken;
    ChildProcess failing(ZV_ZENVAR_PROGRAM, {});
    EXPECT_EQ(failing.Wait(std::chrono::seconds(60)), 1);
    EXPECT_FALSE(IsFuseMount(sourceView));
    EXPECT_FALSE(IsFuseMount(coveredDir));
    EXPECT_FALSE(std::filesystem::exists(zv::win32::ServicePidPath(u"Zenvar")));
    EXPECT_FALSE(std::filesystem::exists(zv::ControlSocketPath()));
  }
}

TEST_F(DaemonViews, ASecondDaemonOnTheSameRootIsRefusedAndChangesNothing) {
  ChildProcess second(ZV_ZENVAR_PROGRAM, {});
  EXPECT_EQ(second.Wait(std::chrono::seconds(60)), 1);
  EXPECT_TRUE(IsFuseMount(sourceView));
  EXPECT_EQ(ReadAll(sourceView + "/readme.txt"), sourceFiles["readme.txt"]);
}

}  // namespace
}  // namespace zvtest
