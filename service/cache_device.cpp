#include "service/cache_device.h"

#include "common/sector_size.h"
#include "platform/base/cache_file_trust.h"
#include "platform/host/admin_group.h"
#include "platform/win32/file_api.h"
#include "platform/win32/time_api.h"

#include <algorithm>
#include <numeric>
#include <utility>
#include <vector>

namespace zv {

namespace {

constexpr std::uint32_t kResetDirectoryPages = 1024;

// Reorders a table by a permutation: row i of the result is row order[i] of the table.
template <class T>
void Permute(std::vector<T>& table, const std::vector<std::size_t>& order) {
  std::vector<T> sorted;
  sorted.reserve(table.size());
  for (std::size_t from : order) sorted.push_back(std::move(table[from]));
  table = std::move(sorted);
}

// The driver loads only a cache file that nobody but root and the admin group may use: filling another would
// copy files of every user where others read them, or where the driver would never serve them.
bool IsTrustedCacheFile(HANDLE file, const std::u16string& path) {
  FileOwnership owners{};
  FileOwnership folderOwners{};
  const std::u16string folder = path.substr(0, path.rfind(u'\\'));
  if (!win32::GetFileOwnership(file, &owners) || !win32::GetPathOwnership(folder.c_str(), &folderOwners)) return false;
  const auto admins = AdminGroupId();
  return IsTrustedCacheFile(owners, folderOwners, admins ? std::optional<std::uint32_t>(*admins) : std::nullopt);
}

}  // namespace

CCacheDevice::CCacheDevice(FullPathOf fullPath, IBuildClock& clock) : m_fullPath(std::move(fullPath)), m_clock(clock) {}

CCacheDevice::~CCacheDevice() { CloseCacheFile(); }

std::uint64_t CCacheDevice::PagesOf(std::uint64_t bytes) const {
  const std::uint32_t pageSize = PageSize();
  return pageSize == 0 ? 0 : (bytes + pageSize - 1) / pageSize;
}

std::uint64_t CCacheDevice::DataCapacity() const {
  if (!m_cacheFile) return 0;
  const CacheFileHeader& h = m_cacheFile->Header;
  const std::uint64_t capacity = h.FileSize - h.DirectorySize;
  return capacity <= 1 ? 1 : capacity;
}

std::uint64_t CCacheDevice::FreeBytes() const {
  if (!m_cacheFile) return 1;
  std::uint64_t pages = 0;
  for (const FreeExtent& extent : m_cacheFile->FreeList) pages += extent.PageCount;
  return pages * PageSize();
}

std::uint64_t CCacheDevice::LargestFreeRun() const {
  if (!m_cacheFile) return 0;
  std::uint64_t largest = 0;
  for (const FreeExtent& extent : m_cacheFile->FreeList) largest = std::max<std::uint64_t>(largest, extent.PageCount);
  return largest * PageSize();
}

std::uint32_t CCacheDevice::HighestStartPage() const {
  if (!m_cacheFile) return 0;
  std::uint32_t highest = 0;
  for (const CacheEntry& entry : m_cacheFile->EntryTable) highest = std::max(highest, entry.StartPage);
  for (const FreeExtent& extent : m_cacheFile->FreeList) highest = std::max(highest, extent.StartPage);
  return highest;
}

bool CCacheDevice::OpenCacheFile(const std::u16string& path) {
  CloseCacheFile();
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  m_openTime = std::uint64_t(now.dwHighDateTime) << 32 | now.dwLowDateTime;
  Drive = path.empty() ? 0 : static_cast<char>(path[0] & 0xFF);
  Path = path;
  // A link is not followed: root would write wherever it pointed. Written through the page cache: a copy's first
  // and last pages mostly share a file-system block with its neighbours, and unbuffered writes into part of a new
  // file's unwritten block run one at a time, each waiting for every other. FlushDirectory puts the data on the
  // disk before the directory that names it.
  File.Set(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT | FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!File) return false;
  if (!IsTrustedCacheFile(File.Get(), path)) {
    File.Close();
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  auto directory = std::make_unique<CacheFile>();
  LARGE_INTEGER realSize{};
  if (!directory->ReadDirectory(File.Get()) || !GetFileSizeEx(File.Get(), &realSize)) {
    File.Close();
    return false;
  }
  m_cacheFile = std::move(directory);
  CacheFileHeader& header = m_cacheFile->Header;
  // A size that differs from the file's own would place runs beyond its end or leave pages unused.
  const auto fileSize = static_cast<std::uint64_t>(realSize.QuadPart);
  bool usable = true;
  if (header.Version != CACHE_FILE_VERSION || (header.Flags & CF_NOTVALID) || header.WriteCount > MAX_WRITE_COUNT ||
      header.FileSize != fileSize) {
    header.FileSize = fileSize;
    header.PageSize = GetSectorSize(path.c_str());
    usable = ResetCacheFile();
  }
  if (usable && !CheckFat()) {
    header.PageSize = GetSectorSize(path.c_str());
    usable = ResetCacheFile();
  }
  if (!usable) {
    m_cacheFile.reset();
    File.Close();
    return false;
  }
  FirstAddPending = true;
  return true;
}

bool CCacheDevice::CheckFat() const {
  if (!m_cacheFile || (m_cacheFile->Header.Flags & CF_NOTVALID) || PageSize() == 0) return false;
  const CacheFile& cf = *m_cacheFile;
  const std::uint64_t firstDataPage = PagesOf(cf.Header.DirectorySize);
  const std::uint64_t pageCount = cf.Header.FileSize / PageSize();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // start, pages
  runs.reserve(cf.EntryTable.size() + cf.FreeList.size());
  for (const CacheEntry& entry : cf.EntryTable) runs.emplace_back(entry.StartPage, PagesOf(entry.FileSize));
  for (const FreeExtent& extent : cf.FreeList) runs.emplace_back(extent.StartPage, extent.PageCount);
  for (const auto& [start, pages] : runs)
    if (start < firstDataPage || start + pages > pageCount) return false;
  std::sort(runs.begin(), runs.end());
  for (std::size_t i = 1; i < runs.size(); ++i)
    if (runs[i].first < runs[i - 1].first + runs[i - 1].second) return false;
  return true;
}

bool CCacheDevice::ResetCacheFile() {
  if (!m_cacheFile || PageSize() == 0) return false;
  CacheFile& cf = *m_cacheFile;
  CacheFileHeader& h = cf.Header;
  const std::uint64_t pages = h.FileSize / h.PageSize;
  if (pages < kResetDirectoryPages) return false;
  h.Version = CACHE_FILE_VERSION;
  h.EntryCount = 0;
  h.ExtentCount = 1;
  h.RandomReadSpeed = 0;
  h.WriteCount = 0;
  h.DirectorySize = h.PageSize * kResetDirectoryPages;
  cf.FreeList.assign(1, FreeExtent{kResetDirectoryPages, static_cast<std::uint32_t>(pages - kResetDirectoryPages)});
  cf.EntryTable.clear();
  cf.StatIdTable.clear();
  cf.NameHashTable.clear();
  cf.NameTable.clear();
  return true;
}

bool CCacheDevice::FlushDirectory() {
  if (!m_cacheFile || !File || !SettleCopies(true)) return false;
  // The data must be on the disk before a directory that names it: a crash between the two would leave rows
  // over pages that read back as zeros or as the bytes of files once there.
  if (m_unflushedData) {
    if (!FlushFileBuffers(File.Get())) {
      GiveUpFile();
      return false;
    }
    m_unflushedData = false;
  }
  // A directory that did not reach the disk leaves the last one there, which may still name pages freed since:
  // nothing more may be copied into them.
  if (!m_cacheFile->WriteDirectory(File.Get()) || !FlushFileBuffers(File.Get())) {
    GiveUpFile();
    return false;
  }
  return true;
}

void CCacheDevice::SortByNameHash() {
  if (!m_cacheFile) return;
  CacheFile& cf = *m_cacheFile;
  std::vector<std::size_t> order(cf.NameHashTable.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cf.NameHashTable[a] < cf.NameHashTable[b]; });
  Permute(cf.NameHashTable, order);
  Permute(cf.EntryTable, order);
  Permute(cf.NameTable, order);
  Permute(cf.StatIdTable, order);
  cf.Header.Flags |= CF_SORTED;
  FlushDirectory();
}

bool CCacheDevice::CloseCacheFile() {
  MeasureRandomReadSpeed(false);
  SortByNameHash();
  if (m_cacheFile) {
    FlushDirectory();
    m_cacheFile.reset();
  }
  File.Close();
  return true;
}

bool CCacheDevice::RefreshFileIdentity(BestRecord& record) {
  m_checkedSource.reset();
  const std::u16string path = m_fullPath ? m_fullPath(record) : std::u16string();
  if (path.empty()) return false;
  // Opened as the copy reads it: the copy that follows takes this handle instead of opening the file again.
  auto file = std::make_shared<HandleHolder>();
  file->Set(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_OFFLINE, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!*file || !GetFileInformationByHandle(file->Get(), &info)) return false;
  record.FileId = std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  record.LastWriteTime =
      std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
  if (info.nFileSizeHigh != 0 || info.nFileSizeLow != record.FileSize) {
    record.FileSize = info.nFileSizeLow;
    return false;
  }
  m_checkedSource = std::move(file);
  m_checkedSourcePath = path;
  return true;
}

std::shared_ptr<HandleHolder> CCacheDevice::TakeSource(const std::u16string& path) {
  std::shared_ptr<HandleHolder> checked = std::exchange(m_checkedSource, {});
  if (checked && m_checkedSourcePath == path) return checked;
  auto source = std::make_shared<HandleHolder>();
  source->Set(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_OFFLINE, nullptr));
  return source;
}

std::uint32_t CCacheDevice::SourceSectorSize(const std::u16string& path) {
  const std::optional<std::u16string> root = SectorQueryRoot(path);
  if (!root) return GetSectorSize(path.c_str());
  auto known = m_sourceSectors.find(*root);
  if (known == m_sourceSectors.end()) known = m_sourceSectors.emplace(*root, GetSectorSize(path.c_str())).first;
  return known->second;
}

bool CCacheDevice::ChangedSinceBuild(const BestRecord& record) const {
  const std::uint64_t built = m_cacheFile ? m_cacheFile->Header.BuildTime : 0;
  const std::u16string path = m_fullPath ? m_fullPath(record) : std::u16string();
  if (built == 0 || path.empty()) return true;
  HandleHolder file;
  file.Set(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !GetFileInformationByHandle(file.Get(), &info)) return true;
  // The creation time reported here is the status-change time, which nobody can set back.
  const std::uint64_t changed =
      std::uint64_t(info.ftCreationTime.dwHighDateTime) << 32 | info.ftCreationTime.dwLowDateTime;
  return changed > built;
}

}  // namespace zv
