#include "common/sector_size.h"
#include "platform/win32/file_api.h"
#include "platform/win32/time_api.h"
#include "service/cache_device.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

namespace zv {

namespace {

constexpr std::uint64_t kMaxChunk = 0x100000;
constexpr DWORD kFlushEveryMillis = 30000;
constexpr int kWriteTries = 3;

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

// Shared by every device of the process: the directory is written at most every 30 s during adds.
std::optional<DWORD> g_lastFlush;

}  // namespace

bool CCacheDevice::AddCachedFile(BestRecord& record) {
  if (!m_cacheFile || PageSize() == 0 || !SettleCopies(false)) return false;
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
  // The copy goes on while the next files are taken; a failed read is tried again, and its row dropped when
  // that fails too, before the directory is next written.
  if (path.empty() || !StartCopy(path, record.FileSize, startPage)) {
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
    cf.Header.BuildTime = m_openTime;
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
  const std::optional<std::uint64_t> ticket = StartCopy(sourcePath, size, startPage);
  if (!ticket || !FinishWrites()) return false;
  m_copies.erase(*ticket);
  CollectFailedReads();
  const auto failed = std::find(m_failedCopies.begin(), m_failedCopies.end(), *ticket);
  if (failed == m_failedCopies.end()) return true;
  m_failedCopies.erase(failed);
  return false;
}

std::optional<std::uint64_t> CCacheDevice::StartCopy(const std::u16string& sourcePath, std::uint32_t size,
                                                     std::uint32_t startPage) {
  if (!m_cacheFile || PageSize() == 0) return std::nullopt;
  // Unbuffered reads of the source must be whole sectors of its own volume as well.
  const std::uint64_t unit = std::max<std::uint64_t>(PageSize(), SourceSectorSize(sourcePath));
  const std::uint64_t chunk = std::min(RoundUp(size, unit), kMaxChunk);
  std::shared_ptr<HandleHolder> source = TakeSource(sourcePath);
  if (!*source || !m_pipeline.Reserve(chunk)) return std::nullopt;

  // Each chunk is read at its own offset and written at its own place; the rest of its last page is zero.
  const std::uint64_t ticket = ++m_lastTicket;
  m_copies[ticket] = PendingCopy{sourcePath, size, startPage};
  const std::uint64_t pageSize = PageSize();
  const std::uint64_t base = std::uint64_t(startPage) * pageSize;
  m_unflushedData = true;
  for (std::uint64_t offset = 0; offset < size; offset += chunk) {
    const std::uint64_t expected = std::min<std::uint64_t>(size - offset, chunk);
    auto read = [source, offset, expected, unit, pageSize](std::uint8_t* buffer) -> std::uint32_t {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(offset);
      at.OffsetHigh = static_cast<DWORD>(offset >> 32);
      DWORD got = 0;
      // Fewer bytes than the record names, or more: the file changed under the copy.
      if (!ReadFile(source->Get(), buffer, static_cast<DWORD>(RoundUp(expected, unit)), &got, &at) ||
          got != expected)
        return 0;
      const std::uint64_t bytes = RoundUp(got, pageSize);
      std::memset(buffer + got, 0, bytes - got);
      return static_cast<std::uint32_t>(bytes);
    };
    auto write = [this, at = base + offset](const std::uint8_t* buffer, std::uint32_t bytes) {
      return WriteAt(at, buffer, bytes) == bytes;
    };
    if (!m_pipeline.Submit(ticket, std::move(read), std::move(write))) {
      FinishWrites();  // an earlier write failed: the file is given up
      return std::nullopt;
    }
  }
  return ticket;
}

bool CCacheDevice::SettleCopies(bool wait) {
  if (wait && !FinishWrites()) return false;
  CollectFailedReads();
  if (m_failedCopies.empty()) {
    if (wait) m_copies.clear();  // every copy has ended
    return true;
  }
  // A failed copy's pages are copied into again only once none of its writes can still land there.
  if (!wait && !FinishWrites()) return false;
  CollectFailedReads();
  const std::vector<std::uint64_t> failed = std::exchange(m_failedCopies, {});
  for (std::uint64_t ticket : failed) {
    const auto pending = m_copies.find(ticket);
    if (pending == m_copies.end()) continue;
    const PendingCopy copy = pending->second;
    m_copies.erase(pending);
    if (CopyFileToCache(copy.path, copy.size, copy.startPage)) continue;
    if (!m_cacheFile) return false;
    // Unreadable or grown: skipped, its pages free again.
    const std::vector<CacheEntry>& rows = m_cacheFile->EntryTable;
    for (std::size_t row = 0; row < rows.size(); ++row) {
      if (rows[row].StartPage == copy.startPage && rows[row].LastWriteTime != 0) {
        FreeCachedEntry(row);
        break;
      }
    }
  }
  m_copies.clear();  // every copy has ended
  return true;
}

void CCacheDevice::CollectFailedReads() {
  // A copy whose later chunks failed after it was first told comes back: it is tried again once.
  for (std::uint64_t ticket : m_pipeline.TakeFailedReads())
    if (std::find(m_failedCopies.begin(), m_failedCopies.end(), ticket) == m_failedCopies.end())
      m_failedCopies.push_back(ticket);
}

bool CCacheDevice::FinishWrites() {
  if (m_pipeline.Drain()) return true;
  GiveUpFile();
  return false;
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
  m_pipeline.Drain();  // no write may use the handle once it is closed
  m_pipeline.TakeFailedReads();
  m_copies.clear();
  m_failedCopies.clear();
  m_unflushedData = false;
  m_cacheFile.reset();
  File.Close();
}

}  // namespace zv
