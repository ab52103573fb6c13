// The daemon's views end to end: applications read and write through them with ordinary system calls and get
// exactly the source's bytes, also after changes behind the daemon's back and with the cache volume gone; the
// driver counts the reads it served from the cache; a stop leaves nothing mounted.
#include <fcntl.h>
#include <signal.h>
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

#include "common/cache_file_format.h"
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

// The cache file loaded as the driver's memory cache.
class MemoryCachedViews : public ZenvarWorld {
 protected:
  void SetUp() override {
    memoryCache = true;
    ZenvarWorld::SetUp();
  }
  // Reads every source file through the view once, its pages dropped first so that the reads reach the
  // daemon; false when a byte differs. *cached: the bytes the driver served from a cache meanwhile.
  bool ReadEveryFile(unsigned long long* cached) {
    zv::DioStat before{}, after{};
    if (!ReadStat(before)) return false;
    bool exact = true;
    for (const auto& [name, bytes] : sourceFiles) {
      DropPages(sourceView + "/" + name);
      exact = exact && ReadAll(sourceView + "/" + name) == bytes;
    }
    if (!ReadStat(after)) return false;
    *cached = after.CacheBytes - before.CacheBytes;
    return exact;
  }
  static void DropPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  unsigned long long TotalBytes() const {
    unsigned long long total = 0;
    for (const auto& [name, bytes] : sourceFiles) total += bytes.size();
    return total;
  }
};

TEST_F(MemoryCachedViews, OrdinaryReadsComeFromRamWithTheSourcesBytesAndAChangeThroughTheViewIsReadBack) {
  // The memory cache fills after the start: every pass is exact, and one is served from it whole.
  bool exact = true;
  unsigned long long cached = 0;
  EXPECT_TRUE(Within([&] {
    exact = ReadEveryFile(&cached) && exact;
    return !exact || cached >= TotalBytes();
  })) << "the reads were never served from the memory cache";
  EXPECT_TRUE(exact);

  // Changed through the view, the file is read back as written, never from the copy in RAM.
  std::string changed = sourceFiles["readme.txt"];
  for (size_t i = 0; i < changed.size(); i += 4096) changed[i] = static_cast<char>(~changed[i]);
  WriteAll(sourceView + "/readme.txt", changed);
  sourceFiles["readme.txt"] = changed;
  EXPECT_TRUE(ReadEveryFile(&cached));
  EXPECT_LE(cached, TotalBytes() - changed.size()) << "bytes of the changed file came from the cache";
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

// The kernel keeps a watched view's attributes and pages: a handle held open still sees the size, time and bytes
// of a change made beneath the view once the watch reports it.
TEST_F(DaemonViews, AHandleHeldOpenSeesTheSizeTimeAndBytesOfAChangeUnderneath) {
  const std::string name = "apps/tool.bin";
  const std::string inView = sourceView + "/" + name, inSource = sourceDir + "/" + name;
  const int fd = ::open(inView.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  std::string seen(400'000, '\0');
  const auto readHeld = [&] {
    const ssize_t n = ::pread(fd, seen.data(), seen.size(), 0);
    return n >= 0 ? seen.substr(0, size_t(n)) : std::string();
  };
  ASSERT_TRUE(readHeld() == sourceFiles[name]);  // pages and attributes in the kernel now

  const std::string changed = Pattern(200'000, 11);
  WriteAll(inSource, changed);
  constexpr time_t kTime = 1'000'000'000;
  const struct timespec times[2] = {{kTime, 0}, {kTime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, inSource.c_str(), times, 0), 0);
  // The source watch reports the change on its own thread. (A lookup by name would refresh the attributes too.)
  struct stat held {};
  EXPECT_TRUE(Within([&] {
    return ::fstat(fd, &held) == 0 && held.st_size == static_cast<off_t>(changed.size()) && held.st_mtim.tv_sec == kTime;
  })) << "the open handle still shows size " << held.st_size << " and time " << held.st_mtim.tv_sec;
  // The kernel drops a file's attributes before its pages: the new size may show while old pages still go.
  EXPECT_TRUE(Within([&] { return readHeld() == changed; })) << "the open handle reads bytes other than the new ones";
  ::close(fd);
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

  // Once the daemon has seen the volume go, every byte comes from the source: whole rounds of reads, with the
  // right bytes, that the cache served nothing of.
  const auto roundFromTheSource = [&] {
    zv::DioStat before{}, after{};
    bool right = ReadStat(before);
    for (const auto& [name, bytes] : sourceFiles) {
      right = right && ReadAll(sourceView + "/" + name, true) == bytes && ReadAll(sourceView + "/" + name) == bytes;
    }
    return right && ReadStat(after) && after.CacheReads == before.CacheReads;
  };
  EXPECT_TRUE(Within(roundFromTheSource)) << "still read from a cache file whose volume is gone";
  EXPECT_TRUE(roundFromTheSource());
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
      {"a volume whose directory is a file", "directory = " + cacheDir, "directory = " + cacheDir + "/file"},
  };
  WriteAll(cacheDir + "/file", "not a folder");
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

TEST_F(DaemonViews, AKilledDaemonStartsAgainOverTheViewsItLeftBehind) {
  ::kill(daemon->pid(), SIGKILL);
  ASSERT_NE(daemon->Wait(std::chrono::seconds(60)), 0);
  daemon.reset();
  struct stat st {};
  ASSERT_NE(::stat(sourceView.c_str(), &st), 0);
  ASSERT_EQ(errno, ENOTCONN) << "the killed daemon's views are left dead";

  StartDaemon();  // with caching off, as after any crash
  for (const auto& [name, bytes] : sourceFiles) EXPECT_EQ(ReadAll(sourceView + "/" + name, true), bytes) << name;
  for (const auto& [name, bytes] : coveredFiles) EXPECT_EQ(ReadAll(coveredDir + "/" + name), bytes) << name;
  EXPECT_TRUE(std::filesystem::exists(zv::ControlSocketPath()));

  // Nothing is stacked: a stop leaves the plain folders.
  ASSERT_EQ(StopDaemon(), 0);
  EXPECT_FALSE(IsFuseMount(sourceView));
  EXPECT_FALSE(IsFuseMount(coveredDir));
  for (const auto& [name, bytes] : coveredFiles) EXPECT_EQ(ReadAll(coveredDir + "/" + name), bytes) << name;
}

TEST_F(DaemonViews, ACacheVolumeThatIsNotThereIsTakenWhenItComes) {
  ASSERT_EQ(StopDaemon(), 0);
  const std::string away = cacheDir + ".away";
  std::filesystem::rename(cacheDir, away);
  StartDaemon();  // the source views are there without it

  const auto cacheReads = [] {
    zv::DioStat stat{};
    return ReadStat(stat) ? stat.CacheReads : ~0ull;
  };
  const ULONGLONG before = cacheReads();
  for (const auto& [name, bytes] : sourceFiles) EXPECT_EQ(ReadAll(sourceView + "/" + name, true), bytes) << name;
  EXPECT_EQ(cacheReads(), before) << "no cache to read from";

  std::filesystem::rename(away, cacheDir);
  const std::string& first = sourceFiles.begin()->second;
  const std::string firstPath = sourceView + "/" + sourceFiles.begin()->first;
  EXPECT_TRUE(Within([&] {
    const ULONGLONG at = cacheReads();
    return ReadAll(firstPath, true) == first && cacheReads() > at;
  })) << "the cache volume was not taken when its directory came";
  for (const auto& [name, bytes] : sourceFiles) EXPECT_EQ(ReadAll(sourceView + "/" + name, true), bytes) << name;

  // Changes behind a volume taken late are watched too: another program writing its cache file stops the cache.
  std::string cacheFile;
  for (const auto& entry : std::filesystem::directory_iterator(cacheDir + "/ZENVARO")) cacheFile = entry.path();
  const int fd = ::open(cacheFile.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string garbage(4096, 'x');
  ASSERT_EQ(::pwrite(fd, garbage.data(), garbage.size(), std::filesystem::file_size(cacheFile) - garbage.size()),
            static_cast<ssize_t>(garbage.size()));
  ::close(fd);
  EXPECT_TRUE(Within([&] {
    zv::CacheFileHeader header{};
    std::ifstream(cacheFile, std::ios::binary).read(reinterpret_cast<char*>(&header), sizeof header);
    return (header.Flags & zv::CF_NOTVALID) != 0;
  })) << "the change to the cache file went unseen";
  const ULONGLONG served = cacheReads();
  EXPECT_TRUE(ReadAll(firstPath, true) == first);
  EXPECT_EQ(cacheReads(), served) << "read from a cache file changed behind the daemon";
}

TEST_F(DaemonViews, ASecondDaemonOnTheSameRootIsRefusedAndChangesNothing) {
  ChildProcess second(ZV_ZENVAR_PROGRAM, {});
  EXPECT_EQ(second.Wait(std::chrono::seconds(60)), 1);
  EXPECT_TRUE(IsFuseMount(sourceView));
  EXPECT_EQ(ReadAll(sourceView + "/readme.txt"), sourceFiles["readme.txt"]);
}

}  // namespace
}  // namespace zvtest
