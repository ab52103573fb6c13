// Throughput of a cache build pass against cp: the same mixed files copied once by a pass into a cache file
// on another volume, once by cp to a folder on that volume (with sync, so both reach the disk). Source pages
// are dropped from the page cache before each run. Prints both figures and their ratio.
//
// ZV_BENCH_BUILD_MIB sets the amount of data (default 2048), ZV_BENCH_BUILD_PAIRS the pairs timed per round
// (default 3; more when other work on the machine makes the medians swing); run from a folder on the disk to be
// measured.
#include "common/cache_file.h"
#include "common/sector_size.h"
#include "controlpanel/cache_file_create.h"
#include "driver/control_dispatch.h"
#include "driver/tests/fake_control_handlers.h"
#include "platform/base/utf.h"
#include "platform/host/control_socket_server.h"
#include "platform/win32/file_api.h"
#include "platform/win32/sync_api.h"
#include "service/build_pass.h"
#include "testsupport/private_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

class Quiet : public zv::ICacheBuilderStat, public zv::IIdleDetection {
 public:
  void SetProgress(ULONG) override {}
  int SetVolumeValue(ULONGLONG, ULONG) override { return 0; }
  bool IsMachineIdle(bool) override { return true; }
};

// Mostly small files, some medium, a few large: about `total` bytes in all.
std::vector<std::uint32_t> MixedSizes(std::uint64_t total) {
  std::mt19937 random(11);
  std::vector<std::uint32_t> sizes;
  std::uint64_t sum = 0;
  while (sum < total) {
    const unsigned kind = random() % 100;
    std::uint32_t size = kind < 70 ? 1 + random() % (64u << 10)
                         : kind < 95 ? (64u << 10) + random() % (1u << 20)
                                     : (1u << 20) + random() % (32u << 20);
    size = static_cast<std::uint32_t>(std::min<std::uint64_t>(size, total - sum + 1));
    sizes.push_back(size);
    sum += size;
  }
  return sizes;
}

void WriteFile(const std::string& path, std::uint32_t size, std::mt19937& random) {
  std::vector<char> bytes(size);
  for (std::uint32_t i = 0; i + 4 <= size; i += 4) {
    const std::uint32_t v = random();
    std::copy_n(reinterpret_cast<const char*>(&v), 4, bytes.data() + i);
  }
  std::ofstream(path, std::ios::binary).write(bytes.data(), size);
}

// Clean pages leave the page cache, so the next reader goes to the disk.
void DropFromPageCache(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

// Dirty pages left by other work on the machine go out before a timed run, not inside its sync.
void SettleFileSystem(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

}  // namespace

int main() {
  const char* mib = std::getenv("ZV_BENCH_BUILD_MIB");
  const std::uint64_t total = (mib ? std::strtoull(mib, nullptr, 10) : 2048) << 20;
  const char* pairsText = std::getenv("ZV_BENCH_BUILD_PAIRS");
  const int pairs = std::max(1, pairsText ? std::atoi(pairsText) : 3);
  zvtest::PrivateRoot root;
  const std::string source = root.AddVolume(u"\\Device\\HarddiskVolume1", u'S') + "/SRC";
  const std::string cacheVolume = root.AddVolume(u"\\Device\\HarddiskVolume2", u'D');
  std::filesystem::create_directories(source);
  std::filesystem::create_directories(cacheVolume + "/ZENVARO");

  // The sources and the records a ranking would give them.
  const std::vector<std::uint32_t> sizes = MixedSizes(total);
  std::vector<zv::BestRecord> records;
  std::vector<std::string> paths;
  std::mt19937 random(5);
  std::uint64_t bytes = 0, pages = 0;
  const std::uint32_t pageSize = zv::GetSectorSize(u"D:\\");
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    zv::BestRecord r;
    r.StatId = static_cast<std::uint32_t>(i + 1);
    r.Name = "F" + std::to_string(i) + ".BIN";
    r.FileSize = sizes[i];
    r.Drive = 'S';
    r.LoadOrder = static_cast<std::uint32_t>(i);
    const std::u16string inVolume = zv::Utf8ToUtf16("\\SRC\\" + r.Name);
    r.NameHash = zv::ComputeNameHash(inVolume.data(), inVolume.size());
    paths.push_back(source + "/" + r.Name);
    WriteFile(paths.back(), r.FileSize, random);
    records.push_back(r);
    bytes += r.FileSize;
    pages += (r.FileSize + pageSize - 1) / pageSize;
  }

  // A cache file with room for all of them, made the way the control panel makes it.
  zv::CacheFile cf;
  cf.Header.Version = zv::CACHE_FILE_VERSION;
  cf.Header.PageSize = pageSize;
  cf.Header.DirectorySize = cf.Header.PageSize * 1024;
  cf.Header.FileSize = cf.Header.DirectorySize;
  cf.Extend(cf.Header.DirectorySize + (pages + pages / 16 + 1024) * pageSize);
  const std::u16string cacheFile = u"D:\\ZENVARO\\00000001.DAT";
  // A new file, its pages allocated but never written.
  auto makeCacheFile = [&]() {
    DeleteFileW(cacheFile.c_str());
    HANDLE h = zv::CreateCacheFile(cacheFile.c_str());
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(cf.Header.FileSize);
    const bool made = h != INVALID_HANDLE_VALUE && SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h) &&
                      cf.WriteDirectory(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    return made;
  };
  // The same file with every row dropped: the next pass writes over the pages the last one wrote.
  auto emptyCacheFile = [&]() {
    zv::CacheFile back;
    HANDLE h = back.Open(cacheFile.c_str(), true);
    const bool emptied = h && cf.WriteDirectory(h);
    if (h) CloseHandle(h);
    return emptied;
  };

  // The driver's control device with one cache volume, released at once.
  zv::test::FakeControlHandlers handlers;
  handlers.volumeList = [](zv::DioVolumeList& list) {
    zv::DioVolumeSlot slot{};
    slot.VolumeId = 2;
    slot.DriveIndex = 4;
    const std::u16string device = u"\\Device\\HarddiskVolume2";
    for (std::size_t k = 0; k < device.size(); ++k) slot.DeviceName[k] = device[k];
    list.Slots[0] = slot;
    list.VolumeMask = list.CacheFileMask = 1;
  };
  zv::ControlSocketServer::Options options;
  options.Identify = [](const zv::PeerCredentials&) { return zv::CallerIdentity{0, true}; };
  zv::ControlSocketServer server(
      [&](ULONG code, std::span<const BYTE> in, ULONG outLen, const zv::CallerIdentity& caller) {
        std::vector<BYTE> buffer(std::max<std::size_t>({in.size(), outLen, 1}));
        std::copy(in.begin(), in.end(), buffer.begin());
        const zv::ControlStatus status = zv::DeviceIoControlDispatch(
            handlers, code, buffer.data(), static_cast<ULONG>(in.size()), buffer.data(), outLen, caller,
            zv::ControlPath::Request);
        return zv::ControlReply{status.Status, static_cast<ULONG>(status.Information), std::move(buffer)};
      },
      options);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "control socket: %s\n", error.c_str());
    return 1;
  }

  // cp of the same files to the cache volume, until they are on the disk.
  const std::string copies = cacheVolume + "/CP";
  const std::string command = "cp -r '" + source + "' '" + copies + "' && sync -f '" + copies + "'";
  auto copyWithCp = [&]() -> double {
    DropFromPageCache(paths);
    SettleFileSystem(cacheVolume);
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    const double seconds = Seconds(start);
    std::filesystem::remove_all(copies);
    return seconds;
  };

  Quiet quiet;
  HANDLE event = CreateEventW(nullptr, TRUE, TRUE, u"Global\\ZenvaroCacheNowEvent");
  const std::atomic<std::int32_t> none{0};
  zv::BuildPassServices services{[&](std::vector<zv::BestRecord>& list) { list = records; },
                                 [](const zv::BestRecord& r) { return u"S:\\SRC\\" + zv::Utf8ToUtf16(r.Name); },
                                 quiet,
                                 quiet,
                                 event,
                                 zv::SystemBuildClock()};
  auto build = [&](bool& finished) {
    DropFromPageCache(paths);
    SettleFileSystem(cacheVolume);
    SetEvent(event);
    zv::CCacheBuildPass pass(services, {none, none, 0});
    const auto start = Clock::now();
    finished = pass.Run(true, true);
    return Seconds(start);
  };

  // A new cache file's pages are allocated but never written; later passes write over written pages, which the
  // file system does at less cost. Both are measured, each as pairs back to back, the order alternating
  // (other work on the machine moves single figures a lot); the medians are compared.
  const double mb = double(bytes) / (1 << 20);
  std::printf("%zu files, %.0f MiB, page %u\n", records.size(), mb, pageSize);
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto listed = [](const std::vector<double>& v) {
    std::string text;
    for (const double seconds : v) {
      char figure[32];
      std::snprintf(figure, sizeof figure, "%s%.2f", text.empty() ? "" : " ", seconds);
      text += figure;
    }
    return text;
  };
  for (const bool fresh : {true, false}) {
    if (!fresh && !emptyCacheFile()) {
      std::fprintf(stderr, "cannot empty the cache file's directory\n");
      return 1;
    }
    std::vector<double> cps, passes;
    std::size_t rows = 0;
    bool finished = true;
    for (int pair = 0; pair < pairs; ++pair) {
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn == 0) == (pair % 2 == 0)) {
          const double cp = copyWithCp();
          if (cp < 0) {
            std::fprintf(stderr, "cp failed\n");
            return 1;
          }
          cps.push_back(cp);
          continue;
        }
        if (!(fresh ? makeCacheFile() : emptyCacheFile())) {
          std::fprintf(stderr, "cannot make the cache file\n");
          return 1;
        }
        bool done = false;
        passes.push_back(build(done));
        finished = finished && done;
        zv::CacheFile back;
        HANDLE h = back.Open(cacheFile.c_str(), true);
        rows = h ? back.EntryTable.size() : 0;
        if (h) CloseHandle(h);
      }
    }
    const double cp = median(cps), pass = median(passes);
    std::printf("%s: pass %s, %zu rows cached\n", fresh ? "into a new cache file" : "into a cache file written before",
                finished ? "finished" : "NOT finished", rows);
    std::printf("  build pass: %.1f MiB/s (median %.2f s of %s)\n", mb / pass, pass, listed(passes).c_str());
    std::printf("  cp + sync:  %.1f MiB/s (median %.2f s of %s)\n", mb / cp, cp, listed(cps).c_str());
    std::printf("  ratio build pass / cp: %.2f (target at least 0.90)\n", cp / pass);
  }
  CloseHandle(event);
  return 0;
}
