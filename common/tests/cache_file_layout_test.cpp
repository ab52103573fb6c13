// Directory arithmetic that needs no file: sizes, fill level, growth of the directory area, Extend, Shrink.
#include "common/cache_file.h"

#include <gtest/gtest.h>

using zv::CacheEntry;
using zv::CacheFile;
using zv::FreeExtent;

namespace {

CacheFile WithPages(std::uint32_t pageSize, std::uint64_t fileSize) {
  CacheFile cf;
  cf.Header.PageSize = pageSize;
  cf.Header.FileSize = fileSize;
  return cf;
}

void Add(CacheFile& cf, std::uint32_t startPage, std::uint32_t size, std::uint32_t id) {
  cf.NameHashTable.push_back(id);
  cf.EntryTable.push_back({id, 1000 + id, size, startPage});
  cf.NameTable.push_back(u"\\F" + std::u16string(1, char16_t(u'0' + id)));
  cf.StatIdTable.push_back(id);
}

std::vector<std::uint32_t> Ids(const CacheFile& cf) {
  std::vector<std::uint32_t> ids;
  for (const auto& e : cf.EntryTable) ids.push_back(static_cast<std::uint32_t>(e.FileId));
  return ids;
}

}  // namespace

TEST(CacheFileLayout, DirectorySizeCountsEveryTableAndRoundsUp) {
  CacheFile cf = WithPages(512, 1 << 20);
  EXPECT_EQ(cf.ComputeDirectorySize(), 512u);  // the header alone
  cf.FreeList.push_back({10, 5});
  EXPECT_EQ(cf.ComputeDirectorySize(), 512u);  // 132 + 8
  for (std::uint32_t i = 0; i < 10; ++i) Add(cf, 100 + i, 512, i);
  // 132 + 10 * (4 + 24 + 4) + 8 + 10 * (2 + 2 * 4) = 560
  EXPECT_EQ(cf.ComputeDirectorySize(), 1024u);
  cf.NameTable[0] = std::u16string(u"ab\0cd", 5);  // stored up to its first NUL
  EXPECT_EQ(cf.ComputeDirectorySize(), 1024u);
}

TEST(CacheFileLayout, FillLevel) {
  CacheFile cf = WithPages(4096, 0);
  Add(cf, 1, 4096, 1);
  EXPECT_EQ(cf.ComputeFillLevel(), 0u);  // no file size: nothing to divide by

  // Entries filling every data page still leave the directory area out of 100.
  cf = WithPages(4096, 100 * 4096);
  Add(cf, 1, 99 * 4096, 1);
  EXPECT_EQ(cf.ComputeFillLevel(), 99u);
  Add(cf, 0, 1, 2);  // a one-byte file takes a whole page; disabled rows count too
  cf.EntryTable[1].LastWriteTime = 0;
  EXPECT_EQ(cf.ComputeFillLevel(), 100u);
}

TEST(CacheFileLayout, GrowingTheDirectoryCutsOrRemovesWhatLiesInIt) {
  CacheFile cf = WithPages(512, 1000 * 512);
  Add(cf, 2, 3 * 512, 1);       // pages 2-4: wholly inside the new area (first data page 6)
  Add(cf, 4, 4 * 512 - 10, 2);  // pages 4-7: cut at the front to pages 6-7
  Add(cf, 6, 512, 3);           // behind the area: untouched
  Add(cf, 5, 512, 4);           // page 5: inside
  cf.FreeList = {{0, 3}, {5, 4}, {20, 2}};

  cf.ReserveDirectoryArea(6 * 512 - 100);  // rounds up to 6 pages
  EXPECT_EQ(Ids(cf), (std::vector<std::uint32_t>{2, 3}));
  ASSERT_EQ(cf.NameHashTable, (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(cf.NameTable, (std::vector<std::u16string>{u"\\F2", u"\\F3"}));
  EXPECT_EQ(cf.StatIdTable, (std::vector<std::uint32_t>{2, 3}));
  EXPECT_EQ(+cf.EntryTable[0].StartPage, 6u);
  EXPECT_EQ(+cf.EntryTable[0].FileSize, 2u * 512);
  EXPECT_EQ(+cf.EntryTable[0].LastWriteTime, 0u);  // disabled: it no longer holds the file's start
  EXPECT_EQ(+cf.EntryTable[1].LastWriteTime, 1003u);
  ASSERT_EQ(cf.FreeList.size(), 2u);
  EXPECT_EQ(+cf.FreeList[0].StartPage, 6u);
  EXPECT_EQ(+cf.FreeList[0].PageCount, 3u);
  EXPECT_EQ(+cf.FreeList[1].StartPage, 20u);
}

TEST(CacheFileLayout, ExtendAndShrink) {
  CacheFile cf = WithPages(512, 100 * 512);
  cf.Extend(150 * 512);
  ASSERT_EQ(cf.FreeList.size(), 1u);
  EXPECT_EQ(+cf.FreeList[0].StartPage, 100u);
  EXPECT_EQ(+cf.FreeList[0].PageCount, 50u);
  EXPECT_EQ(+cf.Header.FileSize, 150u * 512);
  cf.Extend(120 * 512);  // not a growth: nothing changes
  EXPECT_EQ(cf.FreeList.size(), 1u);
  EXPECT_EQ(+cf.Header.FileSize, 150u * 512);

  Add(cf, 10, 20 * 512, 1);   // pages 10-29: kept
  Add(cf, 30, 20 * 512, 2);   // pages 30-49: cut to 30-39 and disabled
  Add(cf, 40, 512, 3);        // page 40: removed
  Add(cf, 39, 100, 4);        // page 39: kept whole
  cf.FreeList.push_back({35, 10});
  cf.Shrink(40 * 512);
  EXPECT_EQ(+cf.Header.FileSize, 40u * 512);
  EXPECT_EQ(Ids(cf), (std::vector<std::uint32_t>{1, 2, 4}));
  EXPECT_EQ(cf.NameTable.size(), 3u);
  EXPECT_EQ(cf.StatIdTable.size(), 3u);
  EXPECT_EQ(+cf.EntryTable[0].LastWriteTime, 1001u);
  EXPECT_EQ(+cf.EntryTable[1].FileSize, 10u * 512);
  EXPECT_EQ(+cf.EntryTable[1].LastWriteTime, 0u);
  EXPECT_EQ(+cf.EntryTable[2].LastWriteTime, 1004u);
  ASSERT_EQ(cf.FreeList.size(), 1u);  // {100, 50} removed, {35, 10} cut
  EXPECT_EQ(+cf.FreeList[0].StartPage, 35u);
  EXPECT_EQ(+cf.FreeList[0].PageCount, 5u);
}
