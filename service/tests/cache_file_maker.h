// Cache files for tests: made as a creator makes them, patched byte by byte, read back, and checked for a
// sound table and for cached copies identical to their sources.
#pragma once

#include "common/cache_file.h"
#include "platform/base/cache_file_trust.h"
#include "platform/base/utf.h"
#include "platform/win32/file_api.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zvtest {

// Header, one free extent behind a directory area of directoryPages, file size set.
inline zv::CacheFile NewDirectory(std::uint32_t pageSize, std::uint64_t fileSize, std::uint32_t directoryPages,
                                  std::uint32_t flags = 0) {
  zv::CacheFile cf;
  cf.Header.Version = zv::CACHE_FILE_VERSION;
  cf.Header.PageSize = pageSize;
  cf.Header.FileSize = std::uint64_t(directoryPages) * pageSize;
  cf.Header.DirectorySize = directoryPages * pageSize;
  cf.Header.Flags = flags;
  cf.Extend(fileSize);
  return cf;
}

inline void AddRow(zv::CacheFile& cf, std::uint32_t statId, std::uint32_t startPage, std::uint32_t size,
                   const std::u16string& name = u"S:\\X") {
  cf.NameHashTable.push_back(zv::ComputeNameHash(name.data(), name.size()));
  cf.EntryTable.push_back({statId, 1000u + statId, size, startPage});
  cf.NameTable.push_back(name);
  cf.StatIdTable.push_back(statId);
}

// Creates the file at its size, kept to root as a cache file must be, and writes the directory through an
// unbuffered handle.
inline bool WriteCacheFile(const std::string& posixPath, const char16_t* path, zv::CacheFile& cf) {
  std::filesystem::create_directories(std::filesystem::path(posixPath).parent_path());
  { std::ofstream(posixPath, std::ios::binary | std::ios::trunc); }
  if (::chmod(posixPath.c_str(), zv::CACHE_FILE_MODE) != 0) return false;
  std::filesystem::resize_file(posixPath, cf.Header.FileSize);
  HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = cf.WriteDirectory(h);
  CloseHandle(h);
  return ok;
}

inline void PatchHeader(const std::string& posixPath, const std::function<void(zv::CacheFileHeader&)>& change) {
  std::fstream file(posixPath, std::ios::binary | std::ios::in | std::ios::out);
  zv::CacheFileHeader h{};
  file.read(reinterpret_cast<char*>(&h), sizeof h);
  change(h);
  file.seekp(0);
  file.write(reinterpret_cast<const char*>(&h), sizeof h);
}

// The directory as a reader sees it; false when it does not read.
inline bool ReadBack(const char16_t* path, zv::CacheFile& cf) {
  HANDLE h = cf.Open(path, false);
  if (!h) return false;
  CloseHandle(h);
  return true;
}

inline std::string FileBytes(const std::string& posixPath, std::uint64_t offset = 0, std::uint64_t count = ~0ull) {
  std::ifstream in(posixPath, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::string bytes;
  char chunk[65536];
  while (count > 0) {
    in.read(chunk, static_cast<std::streamsize>(std::min<std::uint64_t>(sizeof chunk, count)));
    if (in.gcount() <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    count -= static_cast<std::uint64_t>(in.gcount());
  }
  return bytes;
}

// Every run inside the data area, no page in two runs, rows in NameHash order when the file says sorted.
inline void ExpectSoundTables(const zv::CacheFile& cf, const std::string& what) {
  const std::uint64_t page = cf.Header.PageSize;
  ASSERT_GT(page, 0u) << what;
  const std::uint64_t first = (cf.Header.DirectorySize + page - 1) / page;
  const std::uint64_t last = cf.Header.FileSize / page;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
  for (const auto& e : cf.EntryTable) runs.emplace_back(e.StartPage, (e.FileSize + page - 1) / page);
  for (const auto& x : cf.FreeList) runs.emplace_back(x.StartPage, x.PageCount);
  std::sort(runs.begin(), runs.end());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_GE(runs[i].first, first) << what << ": run in the directory area";
    EXPECT_LE(runs[i].first + runs[i].second, last) << what << ": run past the end";
    if (i > 0) {
      EXPECT_GE(runs[i].first, runs[i - 1].first + runs[i - 1].second) << what << ": page in two runs";
    }
  }
  EXPECT_EQ(cf.Header.Flags & zv::CF_NOTVALID, 0u) << what;
  if (cf.Header.Flags & zv::CF_SORTED) {
    EXPECT_TRUE(std::is_sorted(cf.NameHashTable.begin(), cf.NameHashTable.end())) << what;
  }
}

// Each current row's pages hold its source's bytes, the rest of its last page zero. sourceOf maps a row's
// name to the POSIX path of its source.
inline void ExpectIdenticalCopies(const std::string& cachePosixPath, const zv::CacheFile& cf,
                                  const std::function<std::string(const std::u16string&)>& sourceOf) {
  const std::uint64_t page = cf.Header.PageSize;
  for (std::size_t row = 0; row < cf.EntryTable.size(); ++row) {
    const zv::CacheEntry& e = cf.EntryTable[row];
    if (e.LastWriteTime == 0) continue;
    const std::uint64_t padded = (e.FileSize + page - 1) / page * page;
    const std::string copy = FileBytes(cachePosixPath, std::uint64_t(e.StartPage) * page, padded);
    const std::string source = FileBytes(sourceOf(cf.NameTable[row]));
    const std::string name = zv::Utf16ToUtf8(cf.NameTable[row]);
    ASSERT_EQ(source.size(), e.FileSize) << name;
    ASSERT_EQ(copy.size(), padded) << name;
    EXPECT_TRUE(copy.compare(0, source.size(), source) == 0) << name << " differs from its source";
    EXPECT_EQ(copy.find_first_not_of('\0', source.size()), std::string::npos) << name << ": tail not zero";
  }
}

}  // namespace zvtest
