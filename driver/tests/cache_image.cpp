/*
 * Makes a cache file on a private C: volume, lets the cache-file class write the directory through
 * the Win32 calls, and reads the result back as bytes. Start pages are fixed before the directory
 * is written, since its entries record them. The file contents are added only to the bytes in
 * memory, after the read, at those same pages.
 */
#include "driver/tests/cache_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "common/cache_file.h"
#include "platform/win32/file_api.h"
#include "testsupport/private_root.h"

namespace zv::test {

std::vector<BYTE> BuildCacheImage(std::vector<SourceFile>& files, ULONG flags) {
  zvtest::PrivateRoot root;
  const std::string dir = root.AddVolume(u"\\Device\\HarddiskVolume1", u'C');
  std::filesystem::create_directories(dir + "/ZENVARO");
  const std::string posix = dir + "/ZENVARO/00000001.001";
  if (flags & zv::CF_SORTED) {
    // Reorders the caller's vector too, so an index into `files` is also an index into the tables;
    // equal hashes keep their order.
    std::stable_sort(files.begin(), files.end(),
                     [](const SourceFile& a, const SourceFile& b) { return NameHashOf(a.Name) < NameHashOf(b.Name); });
  }
  // Data begins right after the directory, at page 8. Sizes round up: 70,000 bytes take (70000 +
  // 4095) / 4096 = 18 pages, so a file placed first would put the next one at page 26.
  ULONG page = kDirectorySize / kPage;
  for (SourceFile& f : files) {
    f.StartPage = page;
    page += static_cast<ULONG>((f.Bytes.size() + kPage - 1) / kPage);
  }
  // Two pages stay free behind the last file.
  const ULONGLONG fileSize = ULONGLONG(page + 2) * kPage;
  { std::ofstream(posix, std::ios::binary | std::ios::trunc); }
  std::filesystem::resize_file(posix, fileSize);

  zv::CacheFile cf;
  cf.Header.Version = zv::CACHE_FILE_VERSION;
  cf.Header.PageSize = kPage;
  cf.Header.FileSize = kDirectorySize;
  cf.Header.DirectorySize = kDirectorySize;
  cf.Header.RandomReadSpeed = 1234;
  cf.Header.Flags = flags;
  cf.Extend(fileSize);
  for (const SourceFile& f : files) {
    cf.NameHashTable.push_back(NameHashOf(f.Name));
    cf.EntryTable.push_back({f.FileId, static_cast<std::uint64_t>(f.LastWriteTime),
                             static_cast<std::uint32_t>(f.Bytes.size()), f.StartPage});
    cf.NameTable.push_back(std::u16string{f.Drive, u':'} + f.Name);
    cf.StatIdTable.push_back(static_cast<std::uint32_t>(f.FileId));
  }
  HANDLE h = CreateFileW(u"C:\\ZENVARO\\00000001.001", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(cf.WriteDirectory(h));
  CloseHandle(h);

  std::ifstream in(posix, std::ios::binary);
  std::vector<BYTE> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(image.size(), fileSize);
  for (const SourceFile& f : files) std::copy(f.Bytes.begin(), f.Bytes.end(), image.begin() + ULONGLONG(f.StartPage) * kPage);
  return image;
}

}  // namespace zv::test
