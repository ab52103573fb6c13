/*
 * Turns a cache file's tables into list rows and gives the numeric columns keys that sort
 * correctly as text. ReadCacheDirectoryBuffered fills the tables, BuildRows formats them once per
 * entry, and NumberSortKey later works from the numbers kept in the row instead of the displayed
 * texts.
 */
#include "viewers/stashlens/cache_rows.h"

#include "platform/base/utf.h"
#include "platform/win32/file_api.h"

#include <cstdio>
#include <ctime>

namespace zv {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10'000'000;
// The FILETIME value of 1 January 1970, in ticks of 100 nanoseconds; subtracting it gives Unix
// time.
constexpr std::uint64_t kUnixEpochTicks = 116'444'736'000'000'000ull;

std::u16string Ascii(const char* text) { return Utf8ToUtf16(text); }

std::u16string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return Ascii(text);
}

}  // namespace

bool ReadCacheDirectoryBuffered(const std::u16string& path, CacheFile& cacheFile, HandleHolder& file) {
  // Sharing writes lets the open succeed while another handle has the file open for writing.
  file.Set(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr));
  return file.IsValid() && cacheFile.ReadDirectory(file.Get());
}

// `local` is always written, so it must not be null; it stays 0 whenever "---" is returned.
// Otherwise it is the input plus the zone offset: one hour east adds 36,000,000,000 ticks, and a
// western offset subtracts through unsigned wraparound. The fraction of a second survives in
// `local` but not in the text.
std::u16string LocalTimeText(std::uint64_t fileTime, std::uint64_t* local) {
  *local = 0;
  if (fileTime < kUnixEpochTicks) return u"---";
  const auto seconds = static_cast<std::time_t>((fileTime - kUnixEpochTicks) / kTicksPerSecond);
  std::tm tm{};
  if (!localtime_r(&seconds, &tm)) return u"---";
  *local = fileTime + static_cast<std::uint64_t>(static_cast<std::int64_t>(tm.tm_gmtoff) * 10'000'000);
  char text[64];
  std::strftime(text, sizeof text, "%m/%d/%y %H:%M:%S", &tm);
  return Ascii(text);
}

std::vector<CacheRow> BuildRows(const CacheFile& cacheFile) {
  std::vector<CacheRow> rows(cacheFile.EntryTable.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const CacheEntry& entry = cacheFile.EntryTable[i];
    CacheRow& row = rows[i];
    row.EntryIndex = static_cast<std::uint32_t>(i);
    row.FileSize = entry.FileSize;
    row.Texts[kColStatus].assign(1, u' ');
    // Names and hashes are looked up by the entry's index without a bounds check, so both tables
    // must be at least as long as the entry table.
    const std::u16string& name = cacheFile.NameTable[i];
    if (name.size() <= kMaxShownNameChars) row.Texts[kColName] = name;
    row.Texts[kColTime] = entry.LastWriteTime == 0 ? u"---" : LocalTimeText(entry.LastWriteTime, &row.Time);
    char text[40];
    std::snprintf(text, sizeof text, "%d", static_cast<std::int32_t>(entry.FileSize));
    row.Texts[kColSize] = Ascii(text);
    std::snprintf(text, sizeof text, "0x%08X%08X", static_cast<std::uint32_t>(entry.FileId >> 32),
                  static_cast<std::uint32_t>(entry.FileId));
    row.Texts[kColId] = Ascii(text);
    row.Texts[kColPosition] = Hex32(entry.StartPage);
    row.Texts[kColHash] = Hex32(cacheFile.NameHashTable[i]);
  }
  return rows;
}

std::optional<std::u16string> NumberSortKey(const CacheRow& row, int column) {
  char text[40];
  if (column == kColSize) {
    // Fixed width makes text order match numeric order: 5000 gives "00001388" and 300000 gives
    // "000493E0", whereas the decimal "5000" would sort after "300000".
    std::snprintf(text, sizeof text, "%08X", row.FileSize);
  } else if (column == kColTime) {
    std::snprintf(text, sizeof text, "%08X%08X", static_cast<std::uint32_t>(row.Time >> 32),
                  static_cast<std::uint32_t>(row.Time));
  } else {
    return std::nullopt;
  }
  return Ascii(text);
}

}  // namespace zv
