// Directory throughput of the cache-file class against raw unbuffered transfers of the same bytes.
// Prints both figures and their ratio; run from a folder on the disk to be measured.
#include "common/cache_file.h"
#include "common/sector_size.h"
#include "platform/base/utf.h"
#include "platform/win32/file_api.h"
#include "testsupport/private_root.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Builds the directory in memory, with no file behind it. Each loop turn appends one element to
// all four tables, so index i means the same entry in each of them; a push left out of one table
// would shift its later rows against the others.
zv::CacheFile Sample(std::uint32_t pageSize, int entries) {
  zv::CacheFile cf;
  cf.Header.Version = zv::CACHE_FILE_VERSION;
  cf.Header.PageSize = pageSize;
  cf.Header.FileSize = 1ull << 30;
  cf.Header.DirectorySize = 16u << 20;
  for (int i = 0; i < entries; ++i) {
    const std::u16string name = u"C:\\Program Files\\Some Application\\lib\\module" + zv::Utf8ToUtf16(std::to_string(i));
    cf.NameHashTable.push_back(zv::ComputeNameHash(name.data(), name.size()));
    cf.EntryTable.push_back({std::uint64_t(i), 1, 4096, static_cast<std::uint32_t>(40000 + i)});
    cf.NameTable.push_back(name);
    cf.StatIdTable.push_back(static_cast<std::uint32_t>(i));
  }
  return cf;
}

}  // namespace

int main() {
  zvtest::PrivateRoot root;
  const std::string dir = root.AddVolume(u"\\Device\\HarddiskVolume1", u'C');
  const char16_t* path = u"C:\\cache.001";
  const std::string posix = dir + "/cache.001";
  const int kEntries = 50000;
  const int kRounds = 20;
  const std::uint32_t pageSize = zv::GetSectorSize(path);
  zv::CacheFile cf = Sample(pageSize, kEntries);
  { std::ofstream(posix, std::ios::binary); }
  // resize_file needs an existing file, so the stream above creates an empty one and closes it at
  // its brace. 64 MiB is four times the 16 MiB DirectorySize set in Sample.
  std::filesystem::resize_file(posix, 64ull << 20);

  auto start = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
    zv::CacheFile back;
    // The order matters: the comma expression closes the writing handle before Open puts the
    // reading one in h. CreateFileW signals failure with INVALID_HANDLE_VALUE, Open with null,
    // hence the two different tests.
    if (h == INVALID_HANDLE_VALUE || !cf.WriteDirectory(h) || (CloseHandle(h), !(h = back.Open(path, false)))) {
      std::fprintf(stderr, "cache file round trip failed\n");
      return 1;
    }
    CloseHandle(h);
  }
  const double cacheFile = Seconds(start);
  const std::uint32_t bytes = cf.ComputeDirectorySize();

  // Baseline: the same bytes moved by the same unbuffered handles in 512 KiB transfers, with no tables.
  std::vector<char> raw(bytes + zv::TransferBuffer::kSize);
  // Unbuffered transfers need an aligned address, so data moves up to the next 4096 boundary: a
  // remainder of 16 adds 4080, a remainder of 0 adds a full 4096. The extra kSize bytes in raw
  // leave room for that shift.
  char* data = raw.data() + (4096 - reinterpret_cast<std::uintptr_t>(raw.data()) % 4096);
  start = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    // Writing comes first, then reading, each through a new handle that starts at offset 0.
    for (DWORD access : {DWORD(GENERIC_WRITE), DWORD(GENERIC_READ)}) {
      HANDLE h = CreateFileW(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_NO_BUFFERING, nullptr);
      // The handle's own file position advances with each transfer, while done tracks the place in
      // the buffer. For 1.25 MiB the chunks are 512, 512 and 256 KiB.
      for (std::uint32_t done = 0; done < bytes;) {
        const DWORD chunk = std::min<std::uint32_t>(bytes - done, zv::TransferBuffer::kSize);
        DWORD moved = 0;
        const BOOL ok = access == GENERIC_WRITE ? WriteFile(h, data + done, chunk, &moved, nullptr)
                                                : ReadFile(h, data + done, chunk, &moved, nullptr);
        // A read at end of file succeeds with zero bytes moved, which would otherwise repeat this
        // loop forever.
        if (!ok || moved == 0) return 1;
        done += moved;
      }
      CloseHandle(h);
    }
  }
  const double baseline = Seconds(start);

  std::printf("directory of %d entries, %u bytes, page %u, %d write+read rounds\n", kEntries, bytes, pageSize, kRounds);
  std::printf("cache file (unbuffered): %.1f ms per round\n", cacheFile * 1000 / kRounds);
  std::printf("raw unbuffered transfers: %.1f ms per round\n", baseline * 1000 / kRounds);
  // Above 1 the class is slower than the raw transfers: 30 ms against 24 ms gives 1.25.
  std::printf("ratio cache file / baseline: %.2f\n", cacheFile / baseline);
  return 0;
}
