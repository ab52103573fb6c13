// The checks of cached content: entry data against the source file, entry identity against the source file,
// the allocation tables against overlaps, and presence of a file in another cache file.
#pragma once

#include "common/cache_file.h"
#include "common/aligned_buffer.h"

#include <cstdint>
#include <string>

namespace zv {

// Statuses of the content check.
inline constexpr char16_t kVerifyOk[] = u" +OK";
inline constexpr char16_t kVerifyEmpty[] = u" Empty";
inline constexpr char16_t kVerifyOpen[] = u" Open";
inline constexpr char16_t kVerifySetPos[] = u" SetPos";
inline constexpr char16_t kVerifyRead[] = u" Read";
inline constexpr char16_t kVerifyRead2[] = u" Read2";
inline constexpr char16_t kVerifyContent[] = u" Content";
// A row whose entry lies beyond the tables read now (the file was rebuilt with fewer entries).
inline constexpr char16_t kNotExist[] = u"Not exist";

// Statuses of the identity check.
inline constexpr char16_t kSourceOk[] = u"+Ok";
inline constexpr char16_t kSourceOpen[] = u"OPEN";
inline constexpr char16_t kSourceInfo[] = u"INFO";
inline constexpr char16_t kSourceIndex[] = u"IND";
inline constexpr char16_t kSourceTime[] = u"TIME";
inline constexpr char16_t kSourceSize[] = u"SIZE";

// Pieces in which content is compared.
constexpr std::uint32_t kComparePiece = 4u << 20;

// Two page-aligned pieces: the source's and the cache file's.
struct CompareBuffers {
  AlignedBuffer Source{kComparePiece};
  AlignedBuffer Cached{kComparePiece};
  bool Ready() const { return Source.Data() && Cached.Data(); }
};

// Compares every byte of entry `index` in the cache file (read through `cacheHandle`) with its source file.
std::u16string VerifyEntry(CacheFile& cacheFile, HANDLE cacheHandle, std::uint32_t index, CompareBuffers& buffers);

// Checks entry `index`'s file identity, last-write time and size against its source file.
std::u16string CompareEntryWithSource(const CacheFile& cacheFile, std::uint32_t index);

// False when the write-in-progress flag is set or two runs of pages (entries and free extents) overlap.
bool TablesConsistent(const CacheFile& cacheFile);

bool HoldsFileId(const CacheFile& cacheFile, std::uint64_t fileId);

}  // namespace zv
