// Read times through a Zenvar view against cold direct reads of the source, for bench/read_path.sh. Every read
// is O_DIRECT, so neither the source's nor the view's page cache answers it: direct reads of the source go to
// its device, reads through the view reach the driver as non-cached reads. The same random 4 KiB offsets and
// the same sequential 1 MiB reads are timed in each setting:
//   source        the files read directly in the source directory (the baseline)
//   caching off   through the view after DIO_NT_RESET_CACHE
//   device cache  through the view after DIO_NT_LOOKUP_CACHE, where the files are in the cache file
//   memory cache  with --memory, instead of the two above: the cache file is a memory cache, timed after one
//                 pass that brought it into RAM; its random reads also by 4 readers at once, each a quarter
//   buffered      with --memory, the same reads without O_DIRECT, the view's page cache dropped before each
//                 pass: the page-cache misses the kernel sends the view for an application's ordinary reads
// Prints the times and their ratios to the baseline.
// With --plain <dir>, the same files behind a plain FUSE passthrough of the device (or RAM) the cache reads from
// are the yardstick of the cached rows, and with --plain-source <dir>, a passthrough of the source that of the
// uncached row: each row is timed against its yardstick in three pairs back to back, the order alternating, and
// prints the yardstick's median time over the view's (1.00: as fast as the plain passthrough). The view's bytes
// are checked against the source's after each row.
//
//   zv_read_path_bench [--memory] [--plain <dir>] [--plain-source <dir>] <source dir> <view dir> <random reads>
//                      <file>...                                          (files relative to every dir)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "driver/control_codes.h"
#include "driver/control_records.h"
#include "platform/win32/device_io.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kSmall = 4096;
constexpr size_t kLarge = 1 << 20;

struct Read {
  size_t file;
  off_t offset;
};

struct Times {
  double random = -1, sequential = -1;
};

// A control code to the driver; false when it has no control device or refuses.
bool Control(ULONG code, void* out = nullptr, DWORD outLength = 0) {
  HANDLE device = CreateFileW(zv::ZENVAR_USER_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (device == INVALID_HANDLE_VALUE) return false;
  DWORD returned = 0;
  const BOOL ok = DeviceIoControl(device, code, nullptr, 0, out, outLength, &returned, nullptr);
  CloseHandle(device);
  return ok;
}

ULONGLONG CacheReads() {
  zv::DioStat stat{};
  return Control(zv::DIO_NT_GET_STAT, &stat, sizeof stat) ? stat.CacheReads : 0;
}

double Run(const std::string& dir, const std::vector<std::string>& files, const std::vector<Read>& reads,
           size_t length, void* buffer, bool direct = true) {
  std::vector<int> fds;
  for (const std::string& f : files) {
    const int fd = ::open((dir + "/" + f).c_str(), O_RDONLY | O_CLOEXEC | (direct ? O_DIRECT : 0));
    if (fd < 0) {
      std::perror((dir + "/" + f).c_str());
      std::exit(1);
    }
    fds.push_back(fd);
  }
  const auto start = Clock::now();
  for (const Read& r : reads) {
    if (::pread(fds[r.file], buffer, length, r.offset) <= 0) {
      std::perror("read");
      std::exit(1);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int fd : fds) ::close(fd);
  return seconds;
}

// The reads split among `readers` threads, each with its own descriptors and buffer; the longest reader's time.
double RunTogether(const std::string& dir, const std::vector<std::string>& files, const std::vector<Read>& reads,
                   size_t length, unsigned readers) {
  std::vector<std::vector<Read>> shares(readers);
  for (size_t i = 0; i < reads.size(); ++i) shares[i % readers].push_back(reads[i]);
  std::vector<double> seconds(readers);
  std::vector<std::thread> threads;
  for (unsigned r = 0; r < readers; ++r) {
    threads.emplace_back([&, r] {
      void* buffer = std::aligned_alloc(4096, length);
      seconds[r] = Run(dir, files, shares[r], length, buffer);
      std::free(buffer);
    });
  }
  for (std::thread& t : threads) t.join();
  return *std::max_element(seconds.begin(), seconds.end());
}

// Drops what the page cache holds of the files in `dir`, so that the next read starts cold.
void Cool(const std::string& dir, const std::vector<std::string>& files) {
  for (const std::string& f : files) {
    const int fd = ::open((dir + "/" + f).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
}

void Print(const char* what, const Times& t, const Times& base, const char* note) {
  if (t.random < 0) {
    std::printf("%-14s %s\n", what, note);
    return;
  }
  std::printf("%-14s random 4 KiB %8.3f s (%7.2fx faster)   sequential 1 MiB %8.3f s (%5.2fx of the time)  %s\n",
              what, t.random, base.random / t.random, t.sequential, t.sequential / base.sequential, note);
}

}  // namespace

// The rows timed from a cache: how many reads the driver served from it decides whether the row counts.
void PrintCached(const char* what, const Times& t, const Times& base, ULONGLONG served, const char* target) {
  Print(what, t, base, served > 0 ? target : "(n/a: the driver served none of them from the cache)");
}

struct Pair {
  double view, plain;  // median seconds
  double Ratio() const { return plain / view; }
};

// Three pairs back to back, the order alternating: the median times of both.
Pair Paired(const std::function<double()>& view, const std::function<double()>& plain) {
  std::vector<double> v, p;
  for (int round = 0; round < 3; ++round) {
    if (round % 2 == 0) {
      v.push_back(view());
      p.push_back(plain());
    } else {
      p.push_back(plain());
      v.push_back(view());
    }
  }
  std::sort(v.begin(), v.end());
  std::sort(p.begin(), p.end());
  return {v[1], p[1]};
}

// Whether every read gives the view the source's bytes; prints the first read that does not.
bool SameBytes(const std::string& source, const std::string& view, const std::vector<std::string>& files,
               const std::vector<Read>& reads, size_t length) {
  std::vector<char> want(length), got(length);
  for (const Read& r : reads) {
    const std::string name = files[r.file];
    const int a = ::open((source + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const int b = ::open((view + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t n = a >= 0 ? ::pread(a, want.data(), length, r.offset) : -1;
    const ssize_t m = b >= 0 ? ::pread(b, got.data(), length, r.offset) : -1;
    if (a >= 0) ::close(a);
    if (b >= 0) ::close(b);
    if (n < 0 || n != m || std::memcmp(want.data(), got.data(), static_cast<size_t>(n)) != 0) {
      std::printf("WRONG BYTES: %s at %lld through %s\n", name.c_str(), static_cast<long long>(r.offset), view.c_str());
      return false;
    }
  }
  return true;
}

int main(int argc, char** argv) {
  bool memory = false;
  std::string plain, plainSource;
  while (argc > 1 && std::strncmp(argv[1], "--", 2) == 0) {
    const std::string flag = argv[1];
    if (flag == "--memory") {
      memory = true;
    } else if ((flag == "--plain" || flag == "--plain-source") && argc > 2) {
      (flag == "--plain" ? plain : plainSource) = argv[2];
      --argc;
      ++argv;
    } else {
      break;
    }
    --argc;
    ++argv;
  }
  if (argc < 5) {
    std::fprintf(stderr,
                 "usage: zv_read_path_bench [--memory] [--plain <dir>] [--plain-source <dir>] <source dir> <view dir> "
                 "<random reads> <file>...\n");
    return 2;
  }
  const std::string source = argv[1], view = argv[2];
  const size_t randomCount = std::strtoul(argv[3], nullptr, 10);
  const std::vector<std::string> files(argv + 4, argv + argc);
  std::vector<off_t> sizes;
  for (const std::string& f : files) {
    const int fd = ::open((source + "/" + f).c_str(), O_RDONLY | O_CLOEXEC);
    sizes.push_back(fd >= 0 ? ::lseek(fd, 0, SEEK_END) : 0);
    if (fd >= 0) ::close(fd);
  }
  std::mt19937_64 random(17);
  std::vector<Read> small, large;
  for (size_t i = 0; i < randomCount; ++i) {
    const size_t f = random() % files.size();
    small.push_back({f, static_cast<off_t>(random() % (sizes[f] / kSmall)) * static_cast<off_t>(kSmall)});
  }
  for (size_t f = 0; f < files.size(); ++f) {
    for (off_t at = 0; at + static_cast<off_t>(kLarge) <= sizes[f]; at += kLarge) large.push_back({f, at});
  }
  void* buffer = std::aligned_alloc(4096, kLarge);

  auto measure = [&](const std::string& dir, bool direct = true) {
    Times t;
    Cool(source, files);
    if (!direct) Cool(dir, files);
    t.random = Run(dir, files, small, kSmall, buffer, direct);
    Cool(source, files);
    if (!direct) Cool(dir, files);
    t.sequential = Run(dir, files, large, kLarge, buffer, direct);
    return t;
  };

  // The rows against a plain passthrough: random 4 KiB, sequential 1 MiB, random 4 KiB by 4 readers at once.
  constexpr unsigned kReaders = 4;
  auto againstPlain = [&](const char* what, const std::string& plainDir) {
    const ULONGLONG before = CacheReads();
    const Pair random = Paired([&] { return Run(view, files, small, kSmall, buffer); },
                               [&] { return Run(plainDir, files, small, kSmall, buffer); });
    const Pair sequential = Paired([&] { return Run(view, files, large, kLarge, buffer); },
                                   [&] { return Run(plainDir, files, large, kLarge, buffer); });
    const Pair together = Paired([&] { return RunTogether(view, files, small, kSmall, kReaders); },
                                 [&] { return RunTogether(plainDir, files, small, kSmall, kReaders); });
    const ULONGLONG served = CacheReads() - before;
    const bool same = SameBytes(source, view, files, small, kSmall) && SameBytes(source, view, files, large, kLarge);
    std::printf(
        "%-14s against plain: random 4 KiB %5.2f   sequential 1 MiB %5.2f   random 4 KiB by %u readers %5.2f"
        "   (%llu reads from the cache, bytes %s)\n",
        what, random.Ratio(), sequential.Ratio(), kReaders, together.Ratio(), static_cast<unsigned long long>(served),
        same ? "checked" : "WRONG");
    std::printf("%-14s median seconds, view / plain: %.4f / %.4f   %.4f / %.4f   %.4f / %.4f\n", what, random.view,
                random.plain, sequential.view, sequential.plain, together.view, together.plain);
  };

  const Times base = measure(source);
  std::printf("%zu files, %zu random 4 KiB reads, %zu sequential 1 MiB reads, all O_DIRECT\n", files.size(),
              small.size(), large.size());
  Print("source", base, base, "(baseline: cold direct reads of the source)");

  if (memory) {
    if (!Control(zv::DIO_NT_LOOKUP_CACHE)) {
      Print("memory cache", {}, base, "n/a: the driver cannot be asked to load its caches");
    } else {
      Run(view, files, large, kLarge, buffer);  // brings the memory cache's blocks in
      const ULONGLONG before = CacheReads();
      const Times cached = measure(view);
      PrintCached("memory cache", cached, base, CacheReads() - before, "(held in RAM)");
      const double together = RunTogether(view, files, small, kSmall, kReaders);
      std::printf("%-14s random 4 KiB %8.3f s (%7.2fx faster) by %u readers: %.2fx the throughput of one\n",
                  "memory cache", together, base.random / together, kReaders, cached.random / together);
      const ULONGLONG beforeBuffered = CacheReads();
      const Times buffered = measure(view, false);
      PrintCached("buffered", buffered, base, CacheReads() - beforeBuffered, "(page-cache misses of the view)");
      if (!plain.empty()) againstPlain("memory cache", plain);
    }
    std::free(buffer);
    return 0;
  }

  const bool control = Control(zv::DIO_NT_RESET_CACHE);
  const Times off = measure(view);
  Print(control ? "caching off" : "view", off, base,
        control ? "(target: sequential within 1.3x)" : "(the driver has no control device: the view passes reads on)");
  if (!plainSource.empty()) againstPlain(control ? "caching off" : "view", plainSource);

  if (!control || !Control(zv::DIO_NT_LOOKUP_CACHE)) {
    Print("device cache", {}, base, "n/a: the driver cannot be asked to load its caches");
  } else {
    const ULONGLONG before = CacheReads();
    const Times cached = measure(view);
    PrintCached("device cache", cached, base, CacheReads() - before, "(target: random at least 20x faster)");
    if (!plain.empty()) againstPlain("device cache", plain);
  }
  std::free(buffer);
  return 0;
}
