// Changes to a cache file and copies out of it: saving an entry's data, writing changed tables, emptying.
#pragma once

#include "common/cache_file.h"
#include "common/aligned_buffer.h"
#include "common/handle_holder.h"

#include <cstdint>
#include <string>

namespace zv {

// Pieces in which entry data is copied out.
constexpr std::uint32_t kSavePiece = 8u << 20;

// Copies entry `index`'s bytes from the cache file (opened by CacheFile::Open) into a new file at `outputPath`.
// False, with no output file left, when the output cannot be made or a read or write fails.
bool SaveEntry(CacheFile& cacheFile, HANDLE cacheHandle, std::uint32_t index, const std::u16string& outputPath,
               AlignedBuffer& buffer);

// Opens a cache file of this version to change its tables: an ordinary handle that shares reading only, kept in
// `file`, with the tables read through it. Writing them back through the same handle puts them into the file
// they came from, whatever its name leads to by then.
bool OpenTablesForUpdate(const std::u16string& path, CacheFile& cacheFile, HandleHolder& file);

// The pages an emptied file keeps for its directory.
constexpr std::uint32_t kEmptyDirectoryPages = 8192;

// No entries and one free extent from behind the directory to the file's end, pages of `pageSize` bytes.
// False, with nothing changed, when the file does not reach beyond that directory.
bool EmptyTables(CacheFile& cacheFile, std::uint32_t pageSize);

}  // namespace zv
