// Saving copies exactly an entry's bytes and leaves no output when a read of the cache file fails; emptying
// keeps 8192 pages for the directory and refuses a file that has no page behind them.
#include "viewers/stashlens/cache_edits.h"

#include "common/handle_holder.h"

#include "viewers/stashlens/tests/stash_fixture.h"

namespace zvtest {
namespace {

// OutputPath and kOutput name the same file, once as a host path for the checks and once as the
// drive path SaveEntry is given.
class CacheEditsTest : public StashFileTest {
 protected:
  std::string OutputPath() const { return m_sourceDir + "/saved.bin"; }
  static constexpr const char16_t* kOutput = u"S:\\saved.bin";
};

TEST_F(CacheEditsTest, SavingWritesTheEntryBytesAndNothingUnreadWhenAReadFails) {
  // 5000 bytes more than one piece force a second read, which is what failingRead 2 needs to hit.
  const std::string bytes = Bytes(zv::kSavePiece + 5000, 1);
  struct Case {
    const char* what;
    unsigned failingRead;  // 0: none
    bool saved;
  };
  const Case cases[] = {
      {"every read succeeds", 0, true},
      {"the first piece's read fails", 1, false},
      {"the second piece's read fails", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case leaves its output behind; without this the failing cases would find that file
    // and fail their check for absence.
    std::filesystem::remove(OutputPath());
    zv::CacheFile cf = NewFile(2 * zv::kSavePiece / m_pageSize + 64);
    AddCopy(cf, "apps/a.bin", bytes);
    ASSERT_TRUE(Write(cf));
    zv::CacheFile read;
    zv::HandleHolder file;
    file.Set(read.Open(kPath, false));
    ASSERT_TRUE(file.IsValid());
    zv::AlignedBuffer buffer(zv::kSavePiece);
    // Armed only after Open has read the tables, so the count starts at SaveEntry's own reads.
    if (c.failingRead) zv::win32::InjectFailure(zv::win32::FaultOp::Read, c.failingRead, ERROR_READ_FAULT);
    EXPECT_EQ(zv::SaveEntry(read, file.Get(), 0, kOutput, buffer), c.saved);
    // A fault that did not fire must not reach the next case's reads.
    zv::win32::ClearFaults();
    if (c.saved) {
      std::ifstream in(OutputPath(), std::ios::binary);
      EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == bytes);
    } else {
      EXPECT_FALSE(std::filesystem::exists(OutputPath()));
    }
  }
}

TEST_F(CacheEditsTest, EmptyingKeeps8192PagesForTheDirectory) {
  struct Case {
    std::uint64_t pages;
    bool emptied;
  };
  // 8193 pages is the smallest size accepted, leaving one free page behind the directory; 8192
  // leaves none and is refused.
  for (const Case c : {Case{20000, true}, Case{8193, true}, Case{8192, false}, Case{100, false}}) {
    SCOPED_TRACE(c.pages);
    zv::CacheFile cf;
    cf.Header.Version = zv::CACHE_FILE_VERSION;
    // The size is counted in the 512-byte sectors passed to EmptyTables, not in the header's
    // 4096-byte pages. The 20000-page case must therefore end with a free extent of 20000 - 8192 =
    // 11808 pages.
    cf.Header.FileSize = c.pages * 512;
    cf.Header.PageSize = 4096;
    cf.Header.DirectorySize = 16 * 4096;
    // Set to a nonzero value so that the reset to 0 can be seen.
    cf.Header.RandomReadSpeed = 7;
    AddEntry(cf, u"S:\\a.bin", 16, 100);
    cf.FreeList.push_back({17, 50});
    const zv::CacheFile before = cf;
    ASSERT_EQ(zv::EmptyTables(cf, 512), c.emptied);
    if (!c.emptied) {
      ExpectSameTables(cf, before);
      // A refusal must leave the header unchanged byte for byte, as well as the tables.
      EXPECT_EQ(std::memcmp(&cf.Header, &before.Header, sizeof cf.Header), 0);
      continue;
    }
    EXPECT_TRUE(cf.EntryTable.empty());
    EXPECT_TRUE(cf.NameTable.empty());
    EXPECT_EQ(cf.Header.EntryCount, 0u);
    EXPECT_EQ(cf.Header.ExtentCount, 1u);
    EXPECT_EQ(cf.Header.PageSize, 512u);
    EXPECT_EQ(cf.Header.DirectorySize, 8192u * 512);
    EXPECT_EQ(cf.Header.RandomReadSpeed, 0);
    ASSERT_EQ(cf.FreeList.size(), 1u);
    EXPECT_EQ(cf.FreeList[0].StartPage, 8192u);
    EXPECT_EQ(cf.FreeList[0].PageCount, c.pages - 8192);
  }
}

}  // namespace
}  // namespace zvtest
