/*
 * Copies entry data out of a cache file and prepares its tables for change. SaveEntry streams one
 * entry through a caller's buffer in pieces and removes the output if that fails.
 * OpenTablesForUpdate loads the tables through a writable handle, while EmptyTables rewrites them
 * in memory only, so the caller still has to write them back.
 */
#include "viewers/stashlens/cache_edits.h"

#include "common/handle_holder.h"
#include "platform/win32/file_api.h"

#include <algorithm>
#include <limits>

namespace zv {

namespace {

bool CopyEntry(CacheFile& cacheFile, HANDLE cacheHandle, const CacheEntry& entry, HANDLE output,
               AlignedBuffer& buffer) {
  // Kept in 64 bits so that the byte offset, page size times start page, does not wrap for entries
  // beyond 4 GiB.
  const std::uint64_t pageSize = cacheFile.Header.PageSize;
  if (pageSize == 0 || buffer.Size() < kSavePiece) return false;
  std::uint64_t remaining = entry.FileSize;
  std::uint64_t position = pageSize * entry.StartPage;
  while (remaining > 0) {
    const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(remaining, kSavePiece));
    // Reads are whole pages while writes are exact: the last 5000 bytes with 4096-byte pages read
    // 8192 and write 5000.
    const auto pages = static_cast<std::uint32_t>((chunk + pageSize - 1) / pageSize * pageSize);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(position);
    std::uint32_t got = 0;
    // Seeking for each piece makes its offset independent of where the previous rounded-up read
    // left the file pointer.
    if (!SetFilePointerEx(cacheHandle, at, nullptr, FILE_BEGIN)) return false;
    cacheFile.ReadAligned(cacheHandle, buffer.Data(), pages, &got);
    if (got < chunk) return false;  // only bytes that arrived may reach the output
    DWORD written = 0;
    if (!WriteFile(output, buffer.Data(), chunk, &written, nullptr) || written != chunk) return false;
    remaining -= chunk;
    position += chunk;
  }
  return true;
}

}  // namespace

bool SaveEntry(CacheFile& cacheFile, HANDLE cacheHandle, std::uint32_t index, const std::u16string& outputPath,
               AlignedBuffer& buffer) {
  // Tested before the output is created, because CREATE_ALWAYS would truncate a file already at
  // that path.
  if (index >= cacheFile.EntryTable.size()) return false;
  HandleHolder output;
  output.Set(CreateFileW(outputPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!output) return false;
  if (CopyEntry(cacheFile, cacheHandle, cacheFile.EntryTable[index], output.Get(), buffer)) return true;
  // The handle shares nothing, so it must be closed before the file can be deleted by name.
  output.Close();
  DeleteFileW(outputPath.c_str());
  return false;
}

bool OpenTablesForUpdate(const std::u16string& path, CacheFile& cacheFile, HandleHolder& file) {
  file.Set(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr));
  // The version is known only after ReadDirectory. When the read or the version test fails, `file`
  // still holds the open handle.
  return file.IsValid() && cacheFile.ReadDirectory(file.Get()) && cacheFile.Header.Version == CACHE_FILE_VERSION;
}

bool EmptyTables(CacheFile& cacheFile, std::uint32_t pageSize) {
  if (pageSize == 0) return false;
  const std::uint64_t pages = cacheFile.Header.FileSize / pageSize;
  if (pages <= kEmptyDirectoryPages) return false;
  cacheFile.NameHashTable.clear();
  cacheFile.EntryTable.clear();
  cacheFile.FreeList.clear();
  cacheFile.NameTable.clear();
  cacheFile.StatIdTable.clear();
  CacheFileHeader& header = cacheFile.Header;
  header.Version = CACHE_FILE_VERSION;
  header.EntryCount = 0;
  header.ExtentCount = 1;
  header.PageSize = pageSize;
  header.RandomReadSpeed = 0;
  header.DirectorySize = pageSize * kEmptyDirectoryPages;
  const std::uint64_t freePages =
      std::min<std::uint64_t>(pages - kEmptyDirectoryPages, std::numeric_limits<std::uint32_t>::max());
  // Starts right behind the directory. With 4096-byte pages a 1 GiB file has 262144 pages, which
  // leaves 253952 free; the count is capped at what 32 bits hold.
  cacheFile.FreeList.push_back({kEmptyDirectoryPages, static_cast<std::uint32_t>(freePages)});
  return true;
}

}  // namespace zv
