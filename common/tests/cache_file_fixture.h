// A cache file on a private C: volume, and helpers that build and inspect its raw bytes.
#pragma once

#include "common/cache_file.h"
#include "common/sector_size.h"
#include "platform/base/utf.h"
#include "platform/win32/fault_injection.h"
#include "platform/win32/file_api.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace zvtest {

// Little-endian byte image of a directory, built field by field.
class Bytes {
 public:
  // The integers are copied from memory as they lie, so the image is little-endian because the
  // host is.
  Bytes& u16(std::uint16_t v) { return raw(&v, 2); }
  Bytes& u32(std::uint32_t v) { return raw(&v, 4); }
  Bytes& u64(std::uint64_t v) { return raw(&v, 8); }
  Bytes& text(const char* s, size_t n) { return raw(s, n); }
  Bytes& zeros(size_t n) {
    m_data.append(n, '\0');
    return *this;
  }
  // Writes neither a length nor a NUL; a test adds both itself where the format needs them.
  Bytes& units(const std::u16string& s) { return raw(s.data(), 2 * s.size()); }
  Bytes& raw(const void* p, size_t n) {
    m_data.append(static_cast<const char*>(p), n);
    return *this;
  }
  const std::string& str() const { return m_data; }
  size_t size() const { return m_data.size(); }

 private:
  std::string m_data;
};

// Ties kPath and PosixPath to the same file: tests go in through the Windows-style calls and check
// or damage the bytes through standard streams.
class CacheFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = m_root.AddVolume(u"\\Device\\HarddiskVolume1", u'C');
    std::filesystem::create_directories(m_dir + "/ZENVARO");
    // Needs the volume added above, since the size is asked of the root of C:.
    m_pageSize = zv::GetSectorSize(kPath);
  }

  static constexpr const char16_t* kPath = u"C:\\ZENVARO\\00000001.001";
  std::string PosixPath() const { return m_dir + "/ZENVARO/00000001.001"; }

  // The inner braces close the stream, and so flush it, before the file is resized. The resize
  // then cuts the bytes or pads them with zeros up to fileSize.
  void WriteRaw(const std::string& bytes, std::uint64_t fileSize) {
    { std::ofstream(PosixPath(), std::ios::binary | std::ios::trunc) << bytes; }
    std::filesystem::resize_file(PosixPath(), fileSize);
  }

  // Gives fewer than n bytes when the file ends earlier, so a comparison with a full image fails
  // instead of matching padding.
  std::string ReadRaw(size_t n, size_t offset = 0) const {
    std::ifstream in(PosixPath(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    std::string out(n, '\0');
    in.read(out.data(), static_cast<std::streamsize>(n));
    out.resize(static_cast<size_t>(in.gcount()));
    return out;
  }

  // Fields beyond the end of a short file stay 0.
  zv::CacheFileHeader RawHeader() const {
    zv::CacheFileHeader h{};
    const std::string raw = ReadRaw(sizeof h);
    std::memcpy(&h, raw.data(), std::min(raw.size(), sizeof h));
    return h;
  }

  static HANDLE OpenUnbuffered(bool writable = true) {
    return CreateFileW(kPath, GENERIC_READ | (writable ? GENERIC_WRITE : 0), FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_ALWAYS, FILE_FLAG_NO_BUFFERING, nullptr);
  }

  // A fresh cache file as a creator makes it: the size on disk set, one free extent behind the directory.
  zv::CacheFile NewCacheFile(std::uint64_t fileSize, std::uint32_t directorySize) {
    // FileSize starts at the directory's size and Extend brings it up to fileSize. On disk there
    // are only zeros until Write is called.
    zv::CacheFile cf;
    cf.Header.Version = zv::CACHE_FILE_VERSION;
    cf.Header.PageSize = m_pageSize;
    cf.Header.FileSize = directorySize;
    cf.Header.DirectorySize = directorySize;
    cf.Header.RandomReadSpeed = -1;
    cf.Extend(fileSize);
    WriteRaw("", fileSize);
    return cf;
  }

  // Appends to four tables at once, because one index stands for the same entry in all of them.
  // The free list is left alone, even when the pages given lie inside a free extent.
  static void AddEntry(zv::CacheFile& cf, const std::u16string& name, std::uint32_t startPage, std::uint32_t size,
                       std::uint64_t fileId = 7) {
    cf.NameHashTable.push_back(zv::ComputeNameHash(name.data(), name.size()));
    cf.EntryTable.push_back({fileId, 0x01D0000000000000ull + fileId, size, startPage});
    cf.NameTable.push_back(name);
    cf.StatIdTable.push_back(static_cast<std::uint32_t>(fileId));
  }

  bool Write(zv::CacheFile& cf) {
    HANDLE h = OpenUnbuffered();
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    const bool ok = cf.WriteDirectory(h);
    CloseHandle(h);
    return ok;
  }

  // Open reports failure with null, unlike CreateFileW above with its INVALID_HANDLE_VALUE.
  bool Read(zv::CacheFile& cf) {
    HANDLE h = cf.Open(kPath, false);
    if (!h) return false;
    CloseHandle(h);
    return true;
  }

  static void ExpectSameTables(const zv::CacheFile& a, const zv::CacheFile& b) {
    EXPECT_EQ(a.NameHashTable, b.NameHashTable);
    // The sizes are asserted first, as memcmp over the longer length would read past the shorter
    // table.
    ASSERT_EQ(a.EntryTable.size(), b.EntryTable.size());
    EXPECT_EQ(std::memcmp(a.EntryTable.data(), b.EntryTable.data(), a.EntryTable.size() * sizeof(zv::CacheEntry)), 0);
    ASSERT_EQ(a.FreeList.size(), b.FreeList.size());
    EXPECT_EQ(std::memcmp(a.FreeList.data(), b.FreeList.data(), a.FreeList.size() * sizeof(zv::FreeExtent)), 0);
    EXPECT_EQ(a.NameTable, b.NameTable);
    EXPECT_EQ(a.StatIdTable, b.StatIdTable);
  }

  PrivateRoot m_root;
  std::string m_dir;
  std::uint32_t m_pageSize = 0;
  zv::win32::FaultScope m_faults;
};

}  // namespace zvtest
