// Reading and writing the directory of a real file through unbuffered handles.
#include "cache_file_fixture.h"

#include <sys/vfs.h>

using namespace zvtest;
using zv::CacheFile;

namespace {

// The type statfs reports for ext4; ext2 and ext3 share the number.
constexpr long kExt4Magic = 0xEF53;

// Names differ in folder and length, and the number keeps each one unique: 100 gives C:\Program
// Files\App3\file100 followed by 20 times x.
std::u16string NameOf(int i) {
  std::u16string name = u"C:\\Program Files\\App" + zv::Utf8ToUtf16(std::to_string(i % 97)) + u"\\file";
  name += zv::Utf8ToUtf16(std::to_string(i));
  name.append(static_cast<size_t>(i % 40), u'x');
  return name;
}

}  // namespace

// Writes a directory larger than one transfer buffer and expects the header and all tables back
// unchanged.
TEST_F(CacheFileTest, ThousandsOfEntriesRoundTripUnbuffered) {
  struct statfs fs {};
  ASSERT_EQ(statfs(m_dir.c_str(), &fs), 0);
  CacheFile cf = NewCacheFile(256ull << 20, 1 << 20);
  cf.Header.Flags = zv::CF_SORTED | zv::CF_ENCRYPTED;
  cf.Header.BuildTime = 0x01DA0000DEADBEEFull;
  cf.Header.Reserved[0] = 0x5A;  // reserved bytes travel unchanged
  const int kEntries = 6000;
  // The first page behind the 1 MiB directory, 256 with 4096-byte pages.
  std::uint32_t page = (1 << 20) / m_pageSize;
  for (int i = 0; i < kEntries; ++i) {
    AddEntry(cf, NameOf(i), page, 1000 + i, 100000 + i);
    // Rounds the size up to whole pages: with 4096-byte pages, 1000 bytes take 1 page and 4097
    // take 2.
    page += (1000 + i + m_pageSize - 1) / m_pageSize;
  }
  // Only the name changes; the hash table keeps the hash of the old name, and both must come back
  // as they stand.
  cf.NameTable[17] = u"Deleted Entry";
  // Replaces the extent made by NewCacheFile: the first one now starts right behind the last
  // entry.
  cf.FreeList = {{page, 1000}, {page + 2000, 7}};

  HANDLE h = OpenUnbuffered();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Other file systems may refuse direct access, so the check is made on ext4 alone.
  if (fs.f_type == kExt4Magic) {
    EXPECT_TRUE(zv::win32::IsDirectHandle(h)) << "ext4 should take O_DIRECT";
  }
  ASSERT_TRUE(cf.WriteDirectory(h));
  CloseHandle(h);
  EXPECT_GT(cf.ComputeDirectorySize(), zv::TransferBuffer::kSize);  // the transfers crossed the buffer

  CacheFile back;
  ASSERT_TRUE(Read(back));
  // The unary plus makes a copy of the field: the header is packed, and the macro's reference
  // parameters cannot bind to a packed field.
  EXPECT_EQ(+back.Header.Version, zv::CACHE_FILE_VERSION);
  EXPECT_EQ(std::string(back.Header.Signature, 4), "ZVRO");
  EXPECT_EQ(+back.Header.Flags, zv::CF_SORTED | zv::CF_ENCRYPTED);
  EXPECT_EQ(+back.Header.WriteCount, 1u);
  EXPECT_EQ(+back.Header.EntryCount, static_cast<std::uint32_t>(kEntries));
  EXPECT_EQ(+back.Header.ExtentCount, 2u);
  EXPECT_EQ(+back.Header.PageSize, m_pageSize);
  EXPECT_EQ(+back.Header.BuildTime, 0x01DA0000DEADBEEFull);
  EXPECT_EQ(+back.Header.RandomReadSpeed, -1);
  EXPECT_EQ(+back.Header.Reserved[0], 0x5A);
  EXPECT_EQ(+back.Header.FillLevel, cf.ComputeFillLevel());
  // Holds because WriteDirectory also updates the header in memory, such as its write count, and
  // not only the one on disk.
  EXPECT_EQ(std::memcmp(&back.Header, &cf.Header, sizeof cf.Header), 0);
  ExpectSameTables(back, cf);
}

// An old header has 64 bytes and a current one 132, so after the rewrite the same tables start 132
// - 64 = 68 bytes later.
TEST_F(CacheFileTest, OldLayoutReadsAtSixtyFourAndIsWrittenBackMovedBy68) {
  const std::u16string name = u"C:\\a.txt";
  Bytes tables;
  // The tables follow each other without gaps: 4 + 24 + 8 + 20 + 4 = 60 bytes. The name's length
  // counts its NUL, so the 8 units of C:\a.txt are stored as 9.
  tables.u32(0xAABBCCDD)                                                     // table A
      .u64(42).u64(0x01D9000000000001ull).u32(700).u32(8)                    // table B
      .u32(9).u32(3)                                                         // table C
      .u16(static_cast<std::uint16_t>(name.size() + 1)).units(name).u16(0)   // table D
      .u32(5);                                                               // table E
  Bytes file;
  file.u32(zv::CACHE_FILE_VERSION_OLD).u64(64 * 4096).u32(4096).u32(m_pageSize).u32(1).u32(1).u64(0)
      .u32(0).u32(0).u32(3).u32(0).text("ZVRO", 4).zeros(8);
  // Guards the hand-built header: one field too many or too few would shift every table behind it.
  ASSERT_EQ(file.size(), 64u);
  file.raw(tables.str().data(), tables.size());
  WriteRaw(file.str(), 64 * 4096);

  CacheFile cf;
  HANDLE h = cf.Open(kPath, true);
  ASSERT_NE(h, nullptr);
  // The version in memory is already the current one after the open, before anything is written
  // back.
  EXPECT_EQ(+cf.Header.Version, zv::CACHE_FILE_VERSION);
  ASSERT_EQ(cf.NameHashTable, std::vector<std::uint32_t>{0xAABBCCDD});
  EXPECT_EQ(+cf.EntryTable[0].FileId, 42u);
  EXPECT_EQ(+cf.EntryTable[0].StartPage, 8u);
  EXPECT_EQ(+cf.FreeList[0].StartPage, 9u);
  EXPECT_EQ(cf.NameTable[0], name);
  EXPECT_EQ(cf.StatIdTable[0], 5u);

  ASSERT_TRUE(cf.WriteDirectory(h));
  CloseHandle(h);
  EXPECT_EQ(+RawHeader().Version, zv::CACHE_FILE_VERSION);
  // The old header held a write count of 3, which the rewrite carries on.
  EXPECT_EQ(+RawHeader().WriteCount, 4u);
  EXPECT_EQ(ReadRaw(tables.size(), 132), tables.str());  // every table 68 bytes further on
}

TEST_F(CacheFileTest, ForeignVersionReadsAsHeaderOnly) {
  Bytes file;
  // The entry count could never fit this file, yet the read succeeds: with an unknown version the
  // counts are handed over and not acted on.
  file.u32(0x20001).u64(1 << 20).u32(4096).u32(0).u32(0xFFFFFFFF).u32(3);
  WriteRaw(file.str(), 1 << 20);
  CacheFile cf;
  cf.NameHashTable = {1, 2};  // untouched by the read
  ASSERT_TRUE(Read(cf));
  EXPECT_EQ(+cf.Header.Version, 0x20001u);
  EXPECT_EQ(+cf.Header.EntryCount, 0xFFFFFFFFu);
  EXPECT_EQ(cf.NameHashTable, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_TRUE(cf.EntryTable.empty());
}

TEST_F(CacheFileTest, HeadersThatCannotBeTrustedFailToRead) {
  const std::uint32_t page = m_pageSize;
  // An entry takes at least 34 bytes, so 200 of them need 132 + 6800 = 6932 and do not fit in
  // 4096. The huge extent count times 8 bytes is 2 to the 32nd, which would wrap to 0 in 32-bit
  // arithmetic and look like an empty table.
  const struct { const char* why; std::uint64_t fileSize; std::uint32_t dirSize, pageSize, entries, extents; } cases[] = {
      {"page size 0", 1 << 20, 1 << 16, 0, 0, 0},
      {"page size not a power of two", 1 << 20, 1 << 16, 1000, 0, 0},
      {"page size below 512", 1 << 20, 1 << 16, 256, 0, 0},
      {"page size above 64 KiB", 1 << 20, 1 << 17, 131072, 0, 0},
      {"huge entry count", 1 << 20, 1 << 16, page, 0x10000000, 0},
      {"tables beyond the directory", 1 << 20, 4096, page, 200, 0},
      {"huge extent count", 1 << 20, 1 << 16, page, 0, 0x20000000},
      {"directory beyond the file", 1 << 16, 1 << 17, page, 0, 0},
  };
  for (const auto& c : cases) {
    Bytes file;
    file.u32(zv::CACHE_FILE_VERSION).u64(c.fileSize).u32(c.dirSize).u32(c.pageSize).u32(c.entries).u32(c.extents);
    // The file really has 1 MiB in each case, so the refusal comes from the header's fields and
    // not from a short file.
    WriteRaw(file.str(), 1 << 20);
    CacheFile cf;
    EXPECT_FALSE(Read(cf)) << c.why;
  }
}

// A header's sizes are the file's own claim: a crafted one may announce far more than the file holds.
TEST_F(CacheFileTest, WhatAReaderTakesIsBoundedByWhatTheFileHolds) {
  const std::uint32_t directory = 64 << 20;  // announced, with tables to fill it, in a file of 1 MiB
  Bytes file;
  // 34 is the least an entry takes: hash 4, entry 24, name length 2, table E 4. The 1973786
  // entries this gives fit the announced directory, so only the real length of the file speaks
  // against them.
  file.u32(zv::CACHE_FILE_VERSION).u64(directory + (1 << 20)).u32(directory).u32(m_pageSize)
      .u32((directory - 132) / 34).u32(0);
  WriteRaw(file.str(), 1 << 20);
  CacheFile cf;
  EXPECT_FALSE(Read(cf));
  // Capacity is checked instead of size, because a reserve before the failed read would leave the
  // size at 0.
  EXPECT_EQ(cf.NameHashTable.capacity() + cf.EntryTable.capacity() + cf.NameTable.capacity(), 0u)
      << "room made for tables the file does not hold";

  // A name whose length runs past the directory into the data pages.
  CacheFile named = NewCacheFile(1 << 20, m_pageSize);
  // Without free extents the first name's length word comes right after one hash and one entry, at
  // 132 + 4 + 24 = 160.
  named.FreeList.clear();
  AddEntry(named, u"C:\a.txt", 1, 100);
  ASSERT_TRUE(Write(named));
  // The unchanged file must read, so that the failure below can only come from the altered length.
  ASSERT_TRUE(Read(named));
  const std::size_t lengthAt = sizeof(zv::CacheFileHeader) + 4 + sizeof(zv::CacheEntry);
  // As many units as fill a whole page: with 4096-byte pages, 2048 units from offset 162 would end
  // at 4258, behind the one-page directory.
  const std::uint16_t units = static_cast<std::uint16_t>(m_pageSize / 2);
  {
    // Opened for both reading and writing, which keeps the contents; writing alone would empty the
    // file.
    std::fstream raw(PosixPath(), std::ios::binary | std::ios::in | std::ios::out);
    raw.seekp(static_cast<std::streamoff>(lengthAt));
    raw.write(reinterpret_cast<const char*>(&units), sizeof units);
  }
  CacheFile back;
  EXPECT_FALSE(Read(back));
}

TEST_F(CacheFileTest, AFileThatEndsInsideItsTablesFailsToRead) {
  CacheFile cf = NewCacheFile(1 << 20, 1 << 19);
  for (int i = 0; i < 3000; ++i) AddEntry(cf, NameOf(i), 0x10000 + i, 100);
  ASSERT_TRUE(Write(cf));
  // The file now has 65636 bytes. The 3000 hashes end at 132 + 12000 = 12132 and the entries at
  // 84132, so the header and the hashes are still whole.
  std::filesystem::resize_file(PosixPath(), 64 * 1024 + 100);  // cut inside the names, mid-page
  CacheFile back;
  EXPECT_FALSE(Read(back));
}

TEST_F(CacheFileTest, UnequalTablesWriteNothing) {
  CacheFile cf = NewCacheFile(1 << 20, 1 << 16);
  ASSERT_TRUE(Write(cf));
  const std::string before = ReadRaw(1 << 16);
  AddEntry(cf, u"C:\\x", 200, 10);
  // Each case takes the last row from one table, so its count no longer matches the hash table's.
  const struct { const char* table; void (*drop)(CacheFile&); } cases[] = {
      {"B", [](CacheFile& c) { c.EntryTable.pop_back(); }},
      {"D", [](CacheFile& c) { c.NameTable.pop_back(); }},
      {"E", [](CacheFile& c) { c.StatIdTable.pop_back(); }},
  };
  for (const auto& c : cases) {
    // A copy per case keeps the tables of cf equal and its write count unchanged for the next one.
    CacheFile broken = cf;
    c.drop(broken);
    EXPECT_FALSE(Write(broken)) << c.table;
    EXPECT_EQ(ReadRaw(1 << 16), before) << c.table;
    EXPECT_EQ(+broken.Header.WriteCount, cf.Header.WriteCount + 1) << "the refused write still counts in the image";
  }
}

TEST_F(CacheFileTest, NamesKeepTheirLength) {
  // A name stored without a NUL inside its length ends at its last unit and is written back as long.
  Bytes file;
  // The fields add up to the 132 bytes of a current header; it announces two entries and no free
  // extents.
  file.u32(zv::CACHE_FILE_VERSION).u64(1 << 20).u32(1 << 16).u32(m_pageSize).u32(2).u32(0).u64(0).u32(0)
      .u32(0).u32(0).u32(0).text("ZVRO", 4).zeros(76);
  // Two hashes, two zeroed entries, the two names, then table E. The first name fills its 4 units
  // without a NUL.
  file.u32(1).u32(2).zeros(48).u16(4).units(u"ABCD").u16(3).units(u"XY").u16(0).u32(1).u32(2);
  WriteRaw(file.str(), 1 << 20);
  CacheFile cf;
  HANDLE h = cf.Open(kPath, true);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(cf.NameTable[0], u"ABC");
  EXPECT_EQ(cf.NameTable[1], u"XY");
  ASSERT_TRUE(cf.WriteDirectory(h));
  CloseHandle(h);
  Bytes names;
  names.u16(4).units(u"ABC").u16(0).u16(3).units(u"XY").u16(0);
  // Each entry takes 4 bytes of hash and 24 of entry before the names, which puts them at 132 + 56
  // = 188.
  EXPECT_EQ(ReadRaw(names.size(), 132 + 2 * 28), names.str());

  CacheFile tooLong = NewCacheFile(1 << 24, 1 << 20);
  AddEntry(tooLong, std::u16string(65535, u'n'), 4096, 1);  // with its NUL, 65536 units: no length word holds it
  EXPECT_FALSE(Write(tooLong));
}

// A directory that has to grow takes over the pages behind it, and entries whose data lay there
// are dropped.
TEST_F(CacheFileTest, GrowingDirectoryIsWrittenWithItsCutEntries) {
  CacheFile cf = NewCacheFile(4096ull * m_pageSize, 2 * m_pageSize);
  // Page 2 is the first behind the two-page directory and is swallowed by the growth; page 500
  // stays clear of it.
  AddEntry(cf, u"C:\\inside", 2, m_pageSize, 1);
  AddEntry(cf, u"C:\\behind", 500, m_pageSize, 2);
  for (int i = 0; i < 40; ++i) AddEntry(cf, NameOf(i), 600 + i, 1, 10 + i);
  ASSERT_TRUE(Write(cf));
  CacheFile back;
  ASSERT_TRUE(Read(back));
  EXPECT_EQ(back.Header.DirectorySize % m_pageSize, 0u);
  EXPECT_GE(+back.Header.DirectorySize, 100 * m_pageSize);
  // 42 entries were added and the one at page 2 is gone, so the entry with file id 2 moves up to
  // index 0.
  EXPECT_EQ(+back.Header.EntryCount, 41u);
  EXPECT_EQ(+back.EntryTable[0].FileId, 2u);
  ASSERT_EQ(back.FreeList.size(), 1u);
  // The free extent has lost its front part and begins where the grown directory ends.
  EXPECT_EQ(+back.FreeList[0].StartPage, back.Header.DirectorySize / m_pageSize);
  ExpectSameTables(back, cf);

  // This file has 50 pages in all, fewer than the 100 the grown directory took at least above.
  CacheFile small = NewCacheFile(50ull * m_pageSize, 2 * m_pageSize);
  for (int i = 0; i < 40; ++i) AddEntry(small, NameOf(i), 40, 1, i);
  EXPECT_FALSE(Write(small));  // the grown directory would not fit in the file
}

TEST_F(CacheFileTest, AnInterruptedWriteLeavesTheFileMarkedNotValid) {
  using namespace zv::win32;
  CacheFile cf = NewCacheFile(256ull << 20, 1 << 20);
  for (int i = 0; i < 6000; ++i) AddEntry(cf, NameOf(i), 0x10000 + i, 100, i);
  ASSERT_TRUE(Write(cf));
  const std::string valid = ReadRaw(1 << 20);
  // Resets the counters, so that the count below covers this one write of the directory alone.
  ClearFaults();
  ASSERT_TRUE(Write(cf));
  const unsigned writes = CallCount(FaultOp::Write);
  ASSERT_GE(writes, 3u);  // two full buffers and more: every block is a place to stop

  for (unsigned n = 1; n <= writes; ++n) {
    // Each round starts from the same valid file and, with the copy below, from the same tables.
    WriteRaw(valid, 256ull << 20);
    CacheFile again = cf;
    InjectFailure(FaultOp::Write, n, ERROR_WRITE_FAULT);
    EXPECT_FALSE(Write(again)) << "write " << n;
    // The first write is the one that puts the not-valid mark on disk; if it fails, the old
    // directory is still whole. From the second write on, the mark must be there.
    if (n == 1) {
      EXPECT_EQ(ReadRaw(1 << 20), valid) << "nothing was written";
    } else {
      EXPECT_TRUE(RawHeader().Flags & zv::CF_NOTVALID) << "write " << n;
    }
    ClearFaults();
  }

  // A short write that stops inside a page must not pass for a whole one.
  WriteRaw(valid, 256ull << 20);
  // 100 bytes into a page an unbuffered transfer cannot go on, as it has to start at a sector
  // boundary.
  InjectShortTransfer(FaultOp::Write, 2, m_pageSize + 100);
  EXPECT_FALSE(Write(cf));
  EXPECT_TRUE(RawHeader().Flags & zv::CF_NOTVALID);
  // One that stops at a page boundary goes on from there and finishes the job.
  InjectShortTransfer(FaultOp::Write, 2, 4 * m_pageSize);
  ASSERT_TRUE(Write(cf));
  CacheFile back;
  ASSERT_TRUE(Read(back));
  EXPECT_FALSE(back.Header.Flags & zv::CF_NOTVALID);
  ExpectSameTables(back, cf);
}

// The tables are flushed before the header that marks them valid is written: when that flush fails, the file
// stays marked not valid and the write fails.
TEST_F(CacheFileTest, TheTablesAreFlushedBeforeTheValidHeaderAndAFailedFlushLeavesTheFileNotValid) {
  using namespace zv::win32;
  CacheFile cf = NewCacheFile(256ull << 20, 1 << 20);
  for (int i = 0; i < 6000; ++i) AddEntry(cf, NameOf(i), 0x10000 + i, 100, i);
  ClearFaults();
  ASSERT_TRUE(Write(cf));
  // A single flush is expected, so failing flush number 1 below hits the one between the tables
  // and the final header.
  EXPECT_EQ(CallCount(FaultOp::Flush), 1u);
  const unsigned writes = CallCount(FaultOp::Write);

  ClearFaults();
  InjectFailure(FaultOp::Flush, 1, ERROR_WRITE_FAULT);
  EXPECT_FALSE(Write(cf));
  // One write fewer than in the full run: the missing one is the last, which would clear the mark.
  EXPECT_EQ(CallCount(FaultOp::Write), writes - 1) << "the header was not rewritten";
  EXPECT_TRUE(RawHeader().Flags & zv::CF_NOTVALID);
  EXPECT_TRUE(cf.Header.Flags & zv::CF_NOTVALID);

  ClearFaults();
  // The same object can be written again after the failure, and success clears the mark it still
  // carried.
  ASSERT_TRUE(Write(cf));
  EXPECT_FALSE(RawHeader().Flags & zv::CF_NOTVALID);
}

TEST_F(CacheFileTest, NoTransferBufferFailsTheFirstTransfer) {
  using namespace zv::win32;
  CacheFile cf = NewCacheFile(1 << 22, 1 << 20);
  AddEntry(cf, u"C:\\x", 300, 10);
  ASSERT_TRUE(Write(cf));
  const std::string before = ReadRaw(1 << 20);
  InjectFailure(FaultOp::Alloc, 1, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_FALSE(Write(cf));
  // The allocation fails before the first transfer, so not even the not-valid mark reaches the
  // file.
  EXPECT_EQ(ReadRaw(1 << 20), before);
  // Reading needs a buffer of its own, so the failure is set up again for it.
  InjectFailure(FaultOp::Alloc, 1, ERROR_NOT_ENOUGH_MEMORY);
  CacheFile back;
  EXPECT_FALSE(Read(back));
}

TEST_F(CacheFileTest, OpenFailures) {
  CacheFile cf;
  // Open does not create the file it is asked for, unlike OpenUnbuffered with its OPEN_ALWAYS.
  EXPECT_EQ(cf.Open(u"C:\\ZENVARO\\missing.001", false), nullptr);
  WriteRaw("", 0);  // an empty file has no header to read
  EXPECT_EQ(cf.Open(kPath, false), nullptr);
}
