/*
 * Builds a private world of three volumes for an end-to-end test and runs the real daemon over it,
 * with helpers to read files and query the driver. SetUp lays out directories and mounts, writes
 * the volume map, fills the source and its cache file, then starts the daemon and waits until the
 * driver reports a loaded cache. The fixture's switches, such as slowSource or emptyCache, must be
 * set before SetUp, which reads them once. TearDown undoes the steps in reverse dependency order,
 * daemon first.
 */
#include "tests/e2e/zenvar_world.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/cache_file_format.h"
#include "demo/demo_cache.h"
#include "driver/control_codes.h"
#include "platform/win32/device_io.h"
#include "platform/host/control_wire.h"
#include "platform/host/volume_map.h"
#include "platform/win32/registry_api.h"

namespace zvtest {
namespace {

constexpr long kFuseSuperMagic = 0x65735546;
// 64 MiB (67,108,864 bytes), used for the source image and the cache image alike.
constexpr std::uint64_t kSlowSourceBytes = 64 << 20;
// Sets the memory-cache flag in the header of the cache file at `drivePath` ("D:\..."), below `cacheDir`.
bool MarkMemoryCache(const std::u16string& drivePath, const std::string& cacheDir) {
  std::string relative;
  // The drive prefix is dropped and separators are turned: "D:\a\b" becomes "/a/b", ready to
  // append to cacheDir. Each character is narrowed to one byte, so the path must be ASCII and at
  // least two characters long.
  for (char16_t c : drivePath.substr(2)) relative += c == u'\\' ? '/' : static_cast<char>(c);
  const int fd = ::open((cacheDir + relative).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  std::uint32_t flags = 0;
  // Read, change, write back: the other flags in the header stay as they were. A short read leaves
  // the file untouched.
  bool done = ::pread(fd, &flags, sizeof flags, offsetof(zv::CacheFileHeader, Flags)) == sizeof flags;
  flags |= zv::CF_MEMORY;  // the header is little-endian, as this machine
  done = done && ::pwrite(fd, &flags, sizeof flags, offsetof(zv::CacheFileHeader, Flags)) == sizeof flags;
  ::close(fd);
  return done;
}

}  // namespace

// A failed open comes back as text instead of bytes, so a comparison with the expected contents
// fails and shows the reason. With `direct` the read goes round the page cache and reaches the
// file system behind the path.
std::string ReadAll(const std::string& path, bool direct) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (direct ? O_DIRECT : 0));
  if (fd < 0) return "<open failed: " + std::string(std::strerror(errno)) + ">";
  std::string bytes;
  // O_DIRECT needs an aligned buffer and length: 65,536 bytes is 16 blocks of 4,096.
  void* buffer = std::aligned_alloc(4096, 1 << 16);
  for (ssize_t n; (n = ::read(fd, buffer, 1 << 16)) > 0;) bytes.append(static_cast<char*>(buffer), size_t(n));
  std::free(buffer);
  ::close(fd);
  return bytes;
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The same size and seed give the same bytes, so tests can compare without stored data. Unsigned
// arithmetic wraps by design, and each byte is taken from bits 16 to 23 of the state, as the low
// bits of such a generator repeat quickly.
std::string Pattern(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  unsigned v = seed * 2654435761u + 1;
  for (char& c : bytes) {
    v = v * 1103515245u + 12345u;
    c = static_cast<char>(v >> 16);
  }
  return bytes;
}

bool IsFuseMount(const std::string& path) {
  struct statfs fs {};
  return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == kFuseSuperMagic;
}

// The condition is tested before the deadline, so it runs at least once. The minute bounds the
// polling, not a single call of the condition that blocks.
bool Within(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool ReadStat(zv::DioStat& stat) {
  HANDLE device = CreateFileW(zv::ZENVAR_USER_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(device, zv::DIO_NT_GET_STAT, nullptr, 0, &stat, sizeof stat, &returned, nullptr);
  CloseHandle(device);
  // A reply of another length counts as a failure, so a caller never takes a partly filled record
  // for figures.
  return ok && returned == sizeof stat;
}

// One bit per volume slot: 2 means that slot 1 has its cache loaded. 0 means that none has, ~0u
// that the query failed, so callers must tell both from success.
unsigned LoadedCaches() {
  HANDLE device = CreateFileW(zv::ZENVAR_USER_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return ~0u;
  zv::DioVolumeList list{};
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(device, zv::DIO_NT_ENUM_VOLUMES_EX, nullptr, 0, &list, sizeof list, &returned, nullptr);
  CloseHandle(device);
  return ok && returned == sizeof list ? list.CacheLoadedMask : ~0u;
}

void ZenvarWorld::SetUp() {
  // A skip leaves SetUp at once but TearDown still runs, which is why it copes with members that
  // were never set.
  if (::geteuid() != 0) GTEST_SKIP() << "the daemon mounts volumes and views: needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/fuse";
  root = std::make_unique<PrivateRoot>();
  ::chmod(root->path().c_str(), 0755);  // other users reach the control socket below it
  sourceDir = root->path() + "/volumes/source";
  sourceView = root->path() + "/view-s";
  coveredDir = root->path() + "/volumes/covered";
  cacheDir = root->path() + "/volumes/cache";
  cacheView = removableCache ? root->path() + "/view-d" : "";
  for (const std::string& dir : {sourceDir, sourceView, coveredDir, cacheDir}) std::filesystem::create_directories(dir);
  if (removableCache) std::filesystem::create_directories(cacheView);
  if (slowSource) {
    slowVolume = std::make_unique<SlowVolume>(root->path() + "/source.img", sourceDir, kSlowSourceBytes);
    if (!slowVolume->mounted() || !slowVolume->throttled())
      std::printf("note: the source volume is not slow: %s\n", slowVolume->reason().c_str());
  }
  if (imageCache) {
    cacheImage = std::make_unique<SlowVolume>(root->path() + "/cache.img", cacheDir, kSlowSourceBytes);
    if (!cacheImage->mounted()) std::printf("note: the cache volume is no disk image: %s\n", cacheImage->reason().c_str());
  }
  if (tmpfsCovered) {
    ASSERT_EQ(::mount("zv-e2e", coveredDir.c_str(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
    // Set only after the mount succeeded, so TearDown unmounts just what was mounted here.
    m_coveredMounted = true;
  }
  if (tmpfsSource) {
    ASSERT_EQ(::mount("zv-e2e", sourceDir.c_str(), "tmpfs", 0, "size=16m"), 0) << std::strerror(errno);
    m_sourceMounted = true;
  }
  // Made after the mounts: a directory created earlier would be hidden beneath the mounted volume.
  std::filesystem::create_directories(sourceDir + "/apps");

  sourceFiles = {{"apps/tool.bin", Pattern(300'000, 1)},
                 {"apps/small.dll", Pattern(5'000, 2)},
                 {"readme.txt", Pattern(70'000, 3)},
                 {"page.dat", Pattern(4'096, 4)}};
  coveredFiles = {{"kept.txt", Pattern(12'345, 5)}};
  for (const auto& [name, bytes] : coveredFiles) WriteAll(coveredDir + "/" + name, bytes);

  zv::VolumeMap map;
  // T:'s view is its own source directory, so the daemon's mount covers the files written there
  // above.
  const zv::VolumeMapEntry entries[] = {
      {u"\\Device\\HarddiskVolume1", u'S', zv::VolumeKind::Fixed, sourceDir, sourceView},
      {u"\\Device\\HarddiskVolume2", u'D', removableCache ? zv::VolumeKind::Removable : zv::VolumeKind::Fixed,
       cacheDir, cacheView},
      {u"\\Device\\HarddiskVolume3", u'T', zv::VolumeKind::Fixed, coveredDir, coveredDir},
  };
  for (const zv::VolumeMapEntry& entry : entries) ASSERT_TRUE(map.Add(entry));
  std::ofstream(zv::VolumeMap::ConfigPath()) << map.Format();

  std::string error;
  // Made before the files are there, the cache file stays empty.
  const int cached = emptyCache ? MakeCache(&error) : 0;
  ASSERT_EQ(cached, 0) << error;
  for (const auto& [name, bytes] : sourceFiles) WriteAll(sourceDir + "/" + name, bytes);
  if (!emptyCache) {
    // MakeCache returns the number of files cached: all four here, against 0 for the empty cache
    // above.
    ASSERT_EQ(MakeCache(&error), static_cast<int>(sourceFiles.size())) << error;
  }
  StartDaemon();
  WaitForLoadedCache();
}

void ZenvarWorld::TearDown() {
  if (daemon) StopDaemon();
  daemon.reset();
  // The images and tmpfs volumes go after the daemon, which works on them, and before the root
  // that holds their mount points. A tmpfs still busy is detached lazily instead.
  slowVolume.reset();  // unmounted before the root goes
  cacheImage.reset();
  if (m_coveredMounted && ::umount2(coveredDir.c_str(), 0) != 0) ::umount2(coveredDir.c_str(), MNT_DETACH);
  m_coveredMounted = false;
  if (m_sourceMounted && ::umount2(sourceDir.c_str(), 0) != 0) ::umount2(sourceDir.c_str(), MNT_DETACH);
  m_sourceMounted = false;
  root.reset();
}

int ZenvarWorld::MakeCache(std::string* error) {
  zv::DemoCache cache;
  cache.SizeBytes = cacheBytes;
  const int cached = zv::MakeDemoCache(cache, error);
  if (cached < 0 || !memoryCache) return cached;
  const std::u16string path = zv::DemoCachePath(cache.CacheLetter, error);
  if (path.empty()) return -1;
  if (!MarkMemoryCache(path, cacheDir)) {
    *error = "cannot mark the cache file as a memory cache";
    return -1;
  }
  return cached;
}

void ZenvarWorld::StartDaemon() {
  daemon = std::make_unique<ChildProcess>(ZV_ZENVAR_PROGRAM, std::vector<std::string>{"--foreground"});
  ASSERT_TRUE(daemon->started());
  if (slowVolume) slowVolume->Throttle(daemon->pid());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // A tmpfs or plain directory fails the FUSE test, so even T:, whose directory exists beforehand,
  // counts as ready only once a view is mounted over it. Without a removable cache there is no
  // cache view to wait for.
  while (!(IsFuseMount(sourceView) && IsFuseMount(coveredDir) && (cacheView.empty() || IsFuseMount(cacheView)) &&
           std::filesystem::exists(zv::ControlSocketPath()))) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the daemon did not start";
    ASSERT_NE(::kill(daemon->pid(), 0), -1) << "the daemon ended";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void ZenvarWorld::WaitForLoadedCache() {
  ASSERT_TRUE(Within([] {
    const unsigned loaded = LoadedCaches();
    return loaded != 0 && loaded != ~0u;
  })) << "the driver did not load the cache file";
}

// Needs a running daemon. The pointer is cleared here, so a test may stop the daemon itself and
// TearDown will not do it again.
int ZenvarWorld::StopDaemon() {
  ::kill(daemon->pid(), SIGTERM);
  const int code = daemon->Wait(std::chrono::seconds(60));
  daemon.reset();
  return code;
}

long long ZenvarWorld::DriverParameter(const char16_t* name) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\Zenvar\\Parameters", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return -1;
  DWORD value = 0, size = sizeof value, type = 0;
  const LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // A missing value or one that is no REG_DWORD gives -1. The wider return type keeps that apart
  // from 0xFFFFFFFF, which comes back as 4,294,967,295.
  return status == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long long>(value) : -1;
}

}  // namespace zvtest
