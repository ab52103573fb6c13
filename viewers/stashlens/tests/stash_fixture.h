// A cache file on C: whose entries hold copies of files on a source volume S:, built with the cache-file class.
#pragma once

#include "common/tests/cache_file_fixture.h"
#include "platform/win32/file_api.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

namespace zvtest {

class StashFileTest : public CacheFileTest {
 protected:
  static constexpr std::uint32_t kDirectoryPages = 16;

  void SetUp() override {
    CacheFileTest::SetUp();
    m_sourceDir = m_root.AddVolume(u"\\Device\\HarddiskVolume2", u'S');
  }

  // An empty cache file of `pages` pages: the directory, then one free extent.
  zv::CacheFile NewFile(std::uint64_t pages = 4096) {
    m_nextPage = kDirectoryPages;
    return NewCacheFile(pages * m_pageSize, kDirectoryPages * m_pageSize);
  }

  // A file on S: with these bytes; its drive path.
  std::u16string WriteSource(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(m_sourceDir + "/" + name).parent_path());
    { std::ofstream(m_sourceDir + "/" + name, std::ios::binary | std::ios::trunc) << bytes; }
    std::u16string path = u"S:\\" + std::u16string(name.begin(), name.end());
    std::replace(path.begin(), path.end(), u'/', u'\\');
    return path;
  }

  std::string SourcePath(const std::string& name) const { return m_sourceDir + "/" + name; }

  // Bytes at a page of the cache file.
  void PutData(std::uint64_t page, const std::string& bytes) {
    std::fstream out(PosixPath(), std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(page * m_pageSize));
    out << bytes;
  }

  // An entry for the drive path whose data (`cached`) lands on the next free pages, carved from the free
  // extent; the entry takes the source's identity when the source exists. Returns its index.
  std::uint32_t AddCached(zv::CacheFile& cf, const std::u16string& path, const std::string& cached,
                          std::uint32_t size) {
    const std::uint32_t start = m_nextPage;
    const std::uint32_t pages = (size + m_pageSize - 1) / m_pageSize;
    AddEntry(cf, path, start, size);
    PutData(start, cached);
    if (!cf.FreeList.empty()) {
      cf.FreeList[0].StartPage += pages;
      cf.FreeList[0].PageCount -= pages;
    }
    m_nextPage += pages;
    HANDLE source = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    if (source != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION info{};
      EXPECT_TRUE(GetFileInformationByHandle(source, &info));
      CloseHandle(source);
      zv::CacheEntry& entry = cf.EntryTable.back();
      entry.FileId = std::uint64_t(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
      entry.LastWriteTime =
          std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32 | info.ftLastWriteTime.dwLowDateTime;
    }
    return static_cast<std::uint32_t>(cf.EntryTable.size() - 1);
  }

  // A source file and its entry with the same bytes.
  std::uint32_t AddCopy(zv::CacheFile& cf, const std::string& name, const std::string& bytes) {
    return AddCached(cf, WriteSource(name, bytes), bytes, static_cast<std::uint32_t>(bytes.size()));
  }

  static std::string Bytes(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::uint32_t x = seed * 2654435761u + 1;
    for (char& c : bytes) {
      x = x * 1103515245u + 12345u;
      c = static_cast<char>(x >> 16);
    }
    return bytes;
  }

  std::string m_sourceDir;
  std::uint32_t m_nextPage = kDirectoryPages;
};

}  // namespace zvtest
