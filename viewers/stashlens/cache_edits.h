// Changes to a cache file and copies out of it: saving an entry's data, writing changed tables, emptying.
#pragma once

#include "common/cache_file.h"
#include "common/aligned_buffer.h"

#include <cstdint>
#include <string>

namespace zv {

// Pieces in which entry data is copied out.
constexpr std::uint32_t kSavePiece = 8u << 20;

// Copies entry `index`'s bytes from the cache file (opened by CacheFile::Open) into a new file at `outputPath`.
// False, with no output file left, when the output cannot be made or a read or write fails.
bool SaveEntry(CacheFile& cacheFile, HANDLE cacheHandle, std::uint32_t index, const std::u16string& outputPath,
               AlignedBuffer& buffer);

// Writes header and tables through an ordinary handle that shares reading only.
bool WriteCacheDirectoryShared(const std::u16string& path, CacheFile& cacheFile);

// The pages an emptied file keeps for its directory.
constexpr std::uint32_t kEmptyDirectoryPages = 8192;

// No entries and one free extent from behind the directory to the file's end, pages of `pageSize` bytes.
// False, with nothing changed, when the file does not reach beyond that directory.
bool EmptyTables(CacheFile& cacheFile, std::uint32_t pageSize);

}  // namespace zv
