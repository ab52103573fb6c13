#include "common/sector_size.h"
#include "platform/win32/file_api.h"
#include "platform/win32/time_api.h"
#include "service/cache_device.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <future>
#include <optional>

namespace zv {

namespace {

constexpr std::uint64_t kMaxChunk = 0x400000;
constexpr DWORD kFlushEveryMillis = 30000;
constexpr int kWriteTries = 3;

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Shared by every device of the process: the directory is written at most every 30 s during adds.
std::optional<DWORD> g_lastFlush;

// One read of the source: whether it gave bytes, and how many.
struct ChunkRead {
  bool ok = false;
  DWORD got = 0;
};

}  // namespace

bool CCacheDevice::AddCachedFile(BestRecord& record) {
  if (!m_cacheFile || PageSize() == 0) return false;
  if (FindCachedFile(record) >= 0) return true;
  if (record.FileSize == 0) return true;
  m_cacheFile->Header.Flags &= ~CF_SORTED;
  const std::uint64_t pages = PagesOf(record.FileSize);

  // Best fit: the smallest extent that holds the file, the first of equals.
  std::vector<FreeExtent>& list = m_cacheFile->FreeList;
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].PageCount >= pages && (!best || list[i].PageCount < list[*best].PageCount)) best = i;
  if (!best) return false;
  const std::uint32_t startPage = list[*best].StartPage;

  const std::u16string path = m_fullPath ? m_fullPath(record) : std::u16string();
  if (path.empty() || !CopyFileToCache(path, record.FileSize, startPage)) {
    if (!m_cacheFile) return false;  // a cache write failed: the file is given up
    if (path.empty() || !CopyFileToCache(path, record.FileSize, startPage)) {
      if (!m_cacheFile) return false;
      record.FileSize = 0;  // unreadable or grown: skipped
      return true;
    }
  }

  CacheFile& cf = *m_cacheFile;
  cf.EntryTable.push_back({record.FileId, record.LastWriteTime, record.FileSize, startPage});
  cf.NameHashTable.push_back(record.NameHash);
  cf.NameTable.push_back(path);
  cf.StatIdTable.push_back(record.StatId);
  if (list[*best].PageCount == pages) {
    RemoveFreeExtent(*best);
  } else {
    list[*best].StartPage += static_cast<std::uint32_t>(pages);
    list[*best].PageCount -= static_cast<std::uint32_t>(pages);
  }
  cf.Header.EntryCount += 1;
  if (FirstAddPending) {
    FirstAddPending = false;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    cf.Header.BuildTime = std::uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime;
  }
  const DWORD tick = m_clock.GetTickCount();
  if (!g_lastFlush) g_lastFlush = tick;
  if (DWORD(tick - *g_lastFlush) > kFlushEveryMillis) {
    g_lastFlush = tick;
    FlushDirectory();
  }
  return true;
}

bool CCacheDevice::CopyFileToCache(const std::u16string& sourcePath, std::uint32_t size, std::uint32_t startPage) {
  if (!m_cacheFile || PageSize() == 0) return false;
  // Unbuffered reads of the source must be whole sectors of its own volume as well.
  const std::uint64_t unit = std::max<std::uint64_t>(PageSize(), GetSectorSize(sourcePath.c_str()));
  const std::uint64_t chunk = std::min(RoundUp(size, unit), kMaxChunk);
  HandleHolder source;
  source.Set(CreateFileW(sourcePath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_OFFLINE, nullptr));
  if (!source) return false;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(std::uint64_t(startPage) * PageSize());
  if (!SetFilePointerEx(File.Get(), at, nullptr, FILE_BEGIN)) return false;
  if (!m_copyBuffers.Reserve(chunk)) return false;

  // The next chunk of the source; the rest of its last page is zero.
  const std::uint64_t pageSize = PageSize();
  auto readChunk = [&source, unit, chunk, pageSize](std::uint8_t* buffer, std::uint64_t left) {
    const auto n = static_cast<DWORD>(std::min(RoundUp(left, unit), chunk));
    ChunkRead read;
    read.ok = ReadFile(source.Get(), buffer, n, &read.got, nullptr) && read.got > 0;
    if (read.ok) std::memset(buffer + read.got, 0, RoundUp(read.got, pageSize) - read.got);
    return read;
  };

  // Chunks are read one after another, each written while the next ones are read, up to two writes in flight:
  // the device takes them faster so. Every write ends before the copy returns, so a failure is known at once.
  std::deque<std::future<bool>> writes;
  bool writeFailed = false;
  auto endOldestWrite = [&writes, &writeFailed] {
    writeFailed |= !writes.front().get();
    writes.pop_front();
  };
  std::uint64_t remaining = size;
  std::uint64_t position = at.QuadPart;
  bool readFailed = false;
  m_unflushedData = true;
  for (unsigned k = 0; remaining > 0 && !writeFailed; ++k) {
    std::uint8_t* buffer = m_copyBuffers.Buffer(k);
    const ChunkRead read = readChunk(buffer, remaining);
    if (!read.ok || read.got > remaining) {  // unreadable, or the file grew
      readFailed = true;
      break;
    }
    remaining -= read.got;
    const auto bytes = static_cast<std::uint32_t>(RoundUp(read.got, pageSize));
    if (remaining == 0 && writes.empty()) {
      writeFailed = WriteAt(position, buffer, bytes) != bytes;
      break;
    }
    if (writes.size() == CopyBuffers::kCount - 1) endOldestWrite();
    writes.push_back(std::async(std::launch::async | std::launch::deferred,
                                [this, position, buffer, bytes] { return WriteAt(position, buffer, bytes) == bytes; }));
    position += bytes;
  }
  while (!writes.empty()) endOldestWrite();
  if (writeFailed) {
    GiveUpFile();
    return false;
  }
  return !readFailed;
}

bool CCacheDevice::WriteToCache(std::uint64_t& position, const void* buffer, std::uint32_t byteCount) {
  if (!buffer || !File) return false;
  m_unflushedData = true;
  const std::uint32_t written = WriteAt(position, static_cast<const std::uint8_t*>(buffer), byteCount);
  position += written;
  if (written == byteCount) return true;
  GiveUpFile();
  return false;
}

std::uint32_t CCacheDevice::WriteAt(std::uint64_t position, const std::uint8_t* buffer,
                                    std::uint32_t byteCount) const {
  std::uint32_t done = 0;
  int failures = 0;
  while (done < byteCount && failures < kWriteTries) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(position + done);
    at.OffsetHigh = static_cast<DWORD>((position + done) >> 32);
    DWORD written = 0;
    const bool ok = WriteFile(File.Get(), buffer + done, byteCount - done, &written, &at);
    // A failed write may have written part; the retry must go on from there, or the bytes land shifted.
    done += written;
    if (!ok || written == 0) ++failures;
  }
  return done;
}

void CCacheDevice::GiveUpFile() {
  m_unflushedData = false;
  m_cacheFile.reset();
  File.Close();
}

}  // namespace zv
