/*
 * Estimates random read speed by timing reads of random length and place in the cache file,
 * through a second, unbuffered handle. The result goes into the directory header in bytes per
 * second, where a later unforced call finds it and skips the work; 0 and -1 do not count as
 * results and are measured again. Reads stay below the highest start page.
 */
#include "common/measures_log.h"
#include "platform/base/utf.h"
#include "platform/win32/file_api.h"
#include "platform/win32/memory_api.h"
#include "service/cache_device.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <limits>

namespace zv {

namespace {

constexpr std::uint64_t kMinMeasuredBytes = 0xF00000;
constexpr std::uint64_t kLargestRead = 200000;
constexpr std::uint32_t kRandomMax = 32767;
constexpr int kMaxReads = 1000;
constexpr DWORD kMaxMillis = 10000;
constexpr std::uint64_t kMemoryPage = 4096;

}  // namespace

std::uint32_t CCacheDevice::Random() { return static_cast<std::uint32_t>(m_random() % (kRandomMax + 1)); }

void CCacheDevice::MeasureRandomReadSpeed(bool force) {
  if (!m_cacheFile || PageSize() == 0 || (m_cacheFile->Header.Flags & CF_MEMORY)) return;
  CacheFileHeader& header = m_cacheFile->Header;
  if (!force && header.RandomReadSpeed != 0 && header.RandomReadSpeed != -1) return;
  // On false the file has been given up and header refers to a destroyed directory, so nothing
  // below may touch it.
  if (!SettleCopies(true)) return;  // copies still under way would be measured too

  HandleHolder file;
  // Without buffering the reads bypass the system's file cache, but offset, length and buffer must
  // be aligned: hence whole pages and VirtualAlloc.
  file.Set(CreateFileW(Path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_OFFLINE, nullptr));
  const std::uint64_t pageSize = PageSize();
  const std::uint64_t n = HighestStartPage();
  if (n * pageSize < kMinMeasuredBytes) {
    header.RandomReadSpeed = -1;  // too small to tell
    return;
  }
  // The largest read, (kLargestRead / pageSize + 1) pages, fits whatever the page size.
  const std::uint64_t bufferBytes = ((kLargestRead / pageSize + 1) * pageSize + kMemoryPage - 1) / kMemoryPage * kMemoryPage;
  void* buffer = VirtualAlloc(nullptr, bufferBytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  std::uint64_t total = 0;
  const DWORD start = m_clock.GetTickCount();
  for (int i = 0; buffer && i < kMaxReads && DWORD(m_clock.GetTickCount() - start) < kMaxMillis; ++i) {
    // With 4096-byte pages this gives 1 to 49 pages: the top value 32767 yields 48 + 1, or 200704
    // bytes, just what the buffer holds.
    std::uint64_t pages = std::uint64_t(Random()) * kLargestRead / pageSize / kRandomMax + 1;
    if (pages > n) pages = n / 2;
    // Scaled to 0 through n - pages, so the read ends at page n at the latest.
    const std::uint64_t first = std::uint64_t(Random()) * (n - pages) / kRandomMax;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(first * pageSize);
    DWORD got = 0;
    if (file && SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) &&
        ReadFile(file.Get(), buffer, static_cast<DWORD>(pages * pageSize), &got, nullptr))
      total += got;
  }
  const DWORD elapsed = m_clock.GetTickCount() - start;
  // For example, 100000000 bytes in 1999 ms give 50000000, logged as 48828 KB/s.
  const std::uint64_t speed = elapsed == 0 ? 0 : total * 1000 / (std::uint64_t(elapsed) + 1);
  header.RandomReadSpeed = static_cast<std::int32_t>(std::min<std::uint64_t>(speed, std::numeric_limits<std::int32_t>::max()));
  if (buffer) VirtualFree(buffer, 0, MEM_RELEASE);
  if (header.RandomReadSpeed / 1024 != 0) AppendMeasure(header.RandomReadSpeed);
}

void CCacheDevice::AppendMeasure(std::int32_t speed) {
  char line[96] = {};
  std::snprintf(line, sizeof line, "Random read access speed. Device %c: - %d KB/s", Drive, speed / 1024);
  zv::AppendMeasure(Utf8ToUtf16(LongDateTimeText(std::time(nullptr)) + "\n" + line + "\n\n\n"));
}

}  // namespace zv
