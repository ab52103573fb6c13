/*
 * Checks cached entries against their source files and the page tables against themselves.
 * VerifyEntry compares the data piece by piece through two buffers, while CompareEntryWithSource
 * looks at file metadata alone. Both return a short status text naming the first step that failed,
 * ready to be shown. TablesConsistent and HoldsFileId work purely on tables already loaded.
 */
#include "viewers/stashlens/content_check.h"

#include "common/handle_holder.h"
#include "common/sector_size.h"
#include "platform/win32/file_api.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zv {

namespace {

std::uint64_t RoundUp(std::uint64_t value, std::uint64_t unit) { return (value + unit - 1) / unit * unit; }

std::uint64_t JoinHalves(DWORD high, DWORD low) { return std::uint64_t(high) << 32 | low; }

HANDLE OpenSource(const std::u16string& name, DWORD access) {
  // Unbuffered handles need sector-aligned buffers, offsets and lengths. Full sharing lets the
  // source be opened while others read, write or delete it, provided their own share modes allow
  // it.
  return CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
}

}  // namespace

// The order of the tests decides the status: an entry without data reports Empty even if its
// source is gone. A source shorter than the entry reports Read; bytes it has beyond the entry's
// size are not compared.
std::u16string VerifyEntry(CacheFile& cacheFile, HANDLE cacheHandle, std::uint32_t index, CompareBuffers& buffers) {
  if (index >= cacheFile.EntryTable.size()) return kNotExist;
  const CacheEntry entry = cacheFile.EntryTable[index];
  if (entry.FileSize == 0) return kVerifyEmpty;
  const std::u16string& name = cacheFile.NameTable[index];
  HandleHolder source;
  source.Set(OpenSource(name, GENERIC_READ));
  if (!source) return kVerifyOpen;
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(std::uint64_t(cacheFile.Header.PageSize) * entry.StartPage);
  // The only seek: both files are then read front to back, so each piece relies on the previous
  // reads having left the pointers at its start.
  if (!SetFilePointerEx(cacheHandle, position, nullptr, FILE_BEGIN)) return kVerifySetPos;

  // Unbuffered reads of the source are whole sectors of its volume; only the entry's bytes are compared.
  const std::uint64_t unit = std::min<std::uint64_t>(GetSectorSize(name.c_str()), kComparePiece);
  TransferBuffer transfer;
  std::uint64_t remaining = entry.FileSize;
  while (remaining > 0) {
    const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, kComparePiece));
    DWORD got = 0;
    // The last piece is rounded up to whole sectors: 300000 bytes with 512-byte sectors ask for
    // 300032. The read stops at the end of the file, so `got` is tested against the bytes wanted,
    // not those requested.
    if (!ReadFile(source.Get(), buffers.Source.Data(), static_cast<DWORD>(RoundUp(want, unit)), &got, nullptr) ||
        got < want)
      return kVerifyRead;
    if (!cacheFile.ReadBlock(cacheHandle, buffers.Cached.Data(), want, transfer)) return kVerifyRead2;
    if (std::memcmp(buffers.Source.Data(), buffers.Cached.Data(), want) != 0) return kVerifyContent;
    remaining -= want;
  }
  return kVerifyOk;
}

std::u16string CompareEntryWithSource(const CacheFile& cacheFile, std::uint32_t index) {
  if (index >= cacheFile.EntryTable.size()) return kNotExist;
  const CacheEntry& entry = cacheFile.EntryTable[index];
  HandleHolder source;
  // Access 0 is enough to query metadata and needs no right to read the content.
  source.Set(OpenSource(cacheFile.NameTable[index], 0));
  if (!source) return kSourceOpen;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(source.Get(), &info)) return kSourceInfo;
  if (entry.FileId != JoinHalves(info.nFileIndexHigh, info.nFileIndexLow)) return kSourceIndex;
  if (entry.LastWriteTime != JoinHalves(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime))
    return kSourceTime;
  // Entry sizes have 32 bits, so the high half must be zero; otherwise a source of 4 GiB plus 5000
  // bytes would match an entry of 5000.
  if (entry.FileSize != info.nFileSizeLow || info.nFileSizeHigh != 0) return kSourceSize;
  return kSourceOk;
}

bool TablesConsistent(const CacheFile& cacheFile) {
  if (cacheFile.Header.Flags & CF_NOTVALID) return false;
  const std::uint64_t pageSize = cacheFile.Header.PageSize;
  if (pageSize == 0) return false;
  // Entries and free extents are reduced to one form, first page and page count, so a single sort
  // covers overlaps between and within the two tables.
  struct Run {
    std::uint64_t First, Count;
  };
  std::vector<Run> runs;
  runs.reserve(cacheFile.EntryTable.size() + cacheFile.FreeList.size());
  for (const CacheEntry& entry : cacheFile.EntryTable)
    runs.push_back({entry.StartPage, RoundUp(entry.FileSize, pageSize) / pageSize});
  for (const FreeExtent& extent : cacheFile.FreeList) runs.push_back({extent.StartPage, extent.PageCount});
  // Among runs on one page the empty ones come first: an empty run overlaps only a run it starts inside.
  std::sort(runs.begin(), runs.end(),
            [](const Run& a, const Run& b) { return a.First != b.First ? a.First < b.First : a.Count < b.Count; });
  // After sorting, comparing neighbours is enough. Pages 10 to 12 followed by a run at 13 pass,
  // since 13 is not below 10 + 3; a run at 12 fails.
  for (std::size_t i = 1; i < runs.size(); ++i)
    if (runs[i].First < runs[i - 1].First + runs[i - 1].Count) return false;
  return true;
}

bool HoldsFileId(const CacheFile& cacheFile, std::uint64_t fileId) {
  return std::any_of(cacheFile.EntryTable.begin(), cacheFile.EntryTable.end(),
                     [fileId](const CacheEntry& entry) { return entry.FileId == fileId; });
}

}  // namespace zv
