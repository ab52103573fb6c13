// The cache file: a fixed header, five tables (together the directory) and the data pages behind them.
// All numbers are little-endian; the records are packed and laid out exactly as on disk.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zv {

constexpr std::uint32_t CACHE_FILE_VERSION = 0x10017;
constexpr std::uint32_t CACHE_FILE_VERSION_OLD = 0x10016;  // header of 64 bytes, tables at offset 64
constexpr std::uint32_t CACHE_FILE_OLD_HEADER_SIZE = 64;
constexpr char CACHE_FILE_SIGNATURE[4] = {'Z', 'V', 'R', 'O'};

constexpr std::uint32_t CF_SORTED = 0x1;
constexpr std::uint32_t CF_NOTVALID = 0x2;
constexpr std::uint32_t CF_ENCRYPTED = 0x2000;
constexpr std::uint32_t CF_UNMANAGED = 0x4000;
constexpr std::uint32_t CF_MEMORY = 0x8000;

#pragma pack(push, 1)
struct CacheFileHeader {
  std::uint32_t Version;
  std::uint64_t FileSize;
  std::uint32_t DirectorySize;
  std::uint32_t PageSize;
  std::uint32_t EntryCount;
  std::uint32_t ExtentCount;
  std::uint64_t BuildTime;
  std::uint32_t Flags;
  std::int32_t RandomReadSpeed;
  std::uint32_t WriteCount;
  std::uint32_t FillLevel;
  char Signature[4];
  std::uint8_t Reserved[76];
};

struct CacheEntry {
  std::uint64_t FileId;
  std::uint64_t LastWriteTime;  // 0: entry disabled
  std::uint32_t FileSize;
  std::uint32_t StartPage;
};

struct FreeExtent {
  std::uint32_t StartPage;
  std::uint32_t PageCount;
};
#pragma pack(pop)

static_assert(sizeof(CacheFileHeader) == 132);
static_assert(offsetof(CacheFileHeader, Version) == 0);
static_assert(offsetof(CacheFileHeader, FileSize) == 4);
static_assert(offsetof(CacheFileHeader, DirectorySize) == 12);
static_assert(offsetof(CacheFileHeader, PageSize) == 16);
static_assert(offsetof(CacheFileHeader, EntryCount) == 20);
static_assert(offsetof(CacheFileHeader, ExtentCount) == 24);
static_assert(offsetof(CacheFileHeader, BuildTime) == 28);
static_assert(offsetof(CacheFileHeader, Flags) == 36);
static_assert(offsetof(CacheFileHeader, RandomReadSpeed) == 40);
static_assert(offsetof(CacheFileHeader, WriteCount) == 44);
static_assert(offsetof(CacheFileHeader, FillLevel) == 48);
static_assert(offsetof(CacheFileHeader, Signature) == 52);
static_assert(offsetof(CacheFileHeader, Reserved) == 56);

static_assert(sizeof(CacheEntry) == 24);
static_assert(offsetof(CacheEntry, FileId) == 0);
static_assert(offsetof(CacheEntry, LastWriteTime) == 8);
static_assert(offsetof(CacheEntry, FileSize) == 16);
static_assert(offsetof(CacheEntry, StartPage) == 20);

static_assert(sizeof(FreeExtent) == 8);
static_assert(offsetof(FreeExtent, StartPage) == 0);
static_assert(offsetof(FreeExtent, PageCount) == 4);

// The bytes of the tables a header announces, without the units of the names (each name has its length word).
constexpr std::uint64_t TableBytesWithoutNames(const CacheFileHeader& header) {
  const std::uint64_t n = header.EntryCount;
  return (4 + sizeof(CacheEntry) + 2 + 4) * n + sizeof(FreeExtent) * std::uint64_t(header.ExtentCount);
}

// True when the tables a header announces fit in its directory and the directory in the file's real size.
// Readers make room for the tables before reading them: a header may not have them make room for more than
// the file holds. headerSize: 64 for CACHE_FILE_VERSION_OLD.
constexpr bool DirectoryFitsFile(const CacheFileHeader& header, std::uint32_t headerSize,
                                 std::uint64_t realFileSize) {
  return header.DirectorySize <= realFileSize && headerSize + TableBytesWithoutNames(header) <= header.DirectorySize;
}

// Hash of a file's upper-case long path within its volume (from the backslash after the drive on):
// byte i mod 4 of the result is XORed with the low 8 bits of unit i; 0 becomes 1.
constexpr std::uint32_t ComputeNameHash(const char16_t* name, std::size_t units) {
  std::uint8_t h[4] = {0, 0, 0, 0};
  for (std::size_t i = 0; i < units; ++i) h[i % 4] ^= static_cast<std::uint8_t>(name[i] & 0xFF);
  std::uint32_t hash = std::uint32_t(h[0]) | std::uint32_t(h[1]) << 8 | std::uint32_t(h[2]) << 16 |
                       std::uint32_t(h[3]) << 24;
  return hash == 0 ? 1 : hash;
}

}  // namespace zv
