// The rows of the cache content list: one per entry of a cache file's tables, with the texts of its columns.
#pragma once

#include "common/cache_file.h"
#include "common/handle_holder.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zv {

enum StashColumn : int { kColStatus, kColName, kColTime, kColSize, kColId, kColPosition, kColHash, kColumnCount };

// Names longer than this are shown empty.
constexpr std::size_t kMaxShownNameChars = 260;

struct CacheRow {
  std::uint32_t EntryIndex = 0;  // position in the entry table as read when the list was filled
  std::uint32_t FileSize = 0;
  std::uint64_t Time = 0;  // the local time shown; 0 when the entry's time is 0
  std::array<std::u16string, kColumnCount> Texts;
};

// Reads header and tables through an ordinary buffered handle, as a reader beside the driver and service;
// `file` keeps the handle.
bool ReadCacheDirectoryBuffered(const std::u16string& path, CacheFile& cacheFile, HandleHolder& file);

// "MM/DD/YY HH:MM:SS" of the FILETIME in local time; `local` receives that local time as a FILETIME.
std::u16string LocalTimeText(std::uint64_t fileTime, std::uint64_t* local);

std::vector<CacheRow> BuildRows(const CacheFile& cacheFile);

// The key of the size or time column: the row's number as fixed-width hexadecimal, so that keys sort as
// numbers; nullopt for the other columns, which sort by their text.
std::optional<std::u16string> NumberSortKey(const CacheRow& row, int column);

}  // namespace zv
