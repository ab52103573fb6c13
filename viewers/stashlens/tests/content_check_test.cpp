// The content check compares every byte of an entry with its source, the identity check names the first
// field that differs, and the table check finds overlapping runs of pages and the write-in-progress flag.
#include "viewers/stashlens/content_check.h"

#include "viewers/stashlens/cache_rows.h"
#include "viewers/stashlens/tests/stash_fixture.h"

#include <functional>

namespace zvtest {
namespace {

// Both helpers write `cf` to disk and check what they read back, so a test has to finish its
// changes to `cf` before calling one.
class ContentCheckTest : public StashFileTest {
 protected:
  // Writes the file's tables, reads them back as the viewer does and checks entry `index`.
  std::u16string Verify(zv::CacheFile& cf, std::uint32_t index) {
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and this
    // function has to return a status.
    EXPECT_TRUE(Write(cf));
    zv::CacheFile read;
    zv::HandleHolder file;
    EXPECT_TRUE(zv::ReadCacheDirectoryBuffered(kPath, read, file));
    zv::CompareBuffers buffers;
    EXPECT_TRUE(buffers.Ready());
    return zv::VerifyEntry(read, file.Get(), index, buffers);
  }

  // Needs neither a file handle nor buffers, since the identity check works from the tables and
  // the source alone.
  std::u16string CompareWithSource(zv::CacheFile& cf, std::uint32_t index) {
    EXPECT_TRUE(Write(cf));
    zv::CacheFile read;
    EXPECT_TRUE(Read(read));
    return zv::CompareEntryWithSource(read, index);
  }
};

TEST_F(ContentCheckTest, VerifyComparesEveryByteOfTheEntryAndOnlyThose) {
  constexpr std::uint32_t MiB = 1 << 20;
  struct Case {
    const char* what;
    // Sets up the entry and its source, and returns the index to verify, which need not exist.
    std::function<std::uint32_t(zv::CacheFile&)> build;
    const char16_t* status;
  };
  const Case cases[] = {
      {"an unchanged copy", [&](zv::CacheFile& cf) { return AddCopy(cf, "apps/a.bin", Bytes(100'000, 1)); },
       zv::kVerifyOk},
      {"a source byte changed",
       [&](zv::CacheFile& cf) {
         std::string bytes = Bytes(100'000, 2);
         const std::uint32_t i = AddCopy(cf, "apps/a.bin", bytes);
         bytes[70'000] ^= 1;
         // Written after AddCopy has stored the old bytes in the cache, so the two sides differ in
         // exactly one byte.
         WriteSource("apps/a.bin", bytes);
         return i;
       },
       zv::kVerifyContent},
      {"the last byte of a second piece changed",
       [&](zv::CacheFile& cf) {
         std::string bytes = Bytes(4 * MiB + 3000, 3);
         const std::uint32_t i = AddCopy(cf, "big.bin", bytes);
         // This is the byte at offset 4 MiB + 2999. A check that ended after the first 4 MiB would
         // call the entry unchanged.
         bytes.back() ^= 1;
         WriteSource("big.bin", bytes);
         return i;
       },
       zv::kVerifyContent},
      {"a source shorter than its entry",
       [&](zv::CacheFile& cf) {
         const std::string bytes = Bytes(8000, 4);
         // The 5000 bytes that exist match the cached ones, so the expected status is a failed
         // source read and not different content.
         return AddCached(cf, WriteSource("short.bin", bytes.substr(0, 5000)), bytes, 8000);
       },
       zv::kVerifyRead},
      // The pages behind the entry hold other data and the source has grown: only the entry's bytes count.
      {"a source longer than its entry, other data behind the entry",
       [&](zv::CacheFile& cf) {
         const std::string bytes = Bytes(5 * MiB, 5);
         const std::uint32_t i = AddCached(cf, WriteSource("grown.bin", bytes), bytes.substr(0, 3000), 3000);
         AddCopy(cf, "next.bin", Bytes(20'000, 6));
         return i;
       },
       zv::kVerifyOk},
      {"an empty entry", [&](zv::CacheFile& cf) { return AddCached(cf, WriteSource("empty", ""), "", 0); },
       zv::kVerifyEmpty},
      {"no source", [&](zv::CacheFile& cf) { return AddCached(cf, u"S:\\gone.bin", Bytes(100, 7), 100); },
       zv::kVerifyOpen},
      {"data beyond the cache file's end",
       [&](zv::CacheFile& cf) {
         const std::uint32_t i = AddCopy(cf, "far.bin", Bytes(3000, 8));
         // Only the table entry is moved, to ten pages past the 64 MiB given to NewFile below.
         // With 4096-byte pages the file has 16384 pages and the entry would start at 16394. The
         // source is intact, so the failure must be reported for the cache's side, with
         // kVerifyRead2 instead of kVerifyRead.
         cf.EntryTable[i].StartPage = static_cast<std::uint32_t>(64 * MiB / m_pageSize + 10);
         return i;
       },
       zv::kVerifyRead2},
      {"an index beyond the tables", [&](zv::CacheFile& cf) { return AddCopy(cf, "a.bin", Bytes(10, 9)) + 1; },
       zv::kNotExist},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zv::CacheFile cf = NewFile(64 * MiB / m_pageSize);
    const std::uint32_t index = c.build(cf);
    EXPECT_EQ(Verify(cf, index), c.status);
  }
}

// An entry of 2 GiB, the cache's copy all zeros (a sparse file) and its source one byte different at the
// start: it is compared, not passed over.
TEST_F(ContentCheckTest, AnEntryOfTwoGibibytesIsCompared) {
  // One more than the largest signed 32-bit value: held in a signed int the size would turn
  // negative and could pass for an empty entry.
  constexpr std::uint32_t size = 0x80000000u;
  // Room for the directory, the entry and one page more; with 4096-byte pages that is 16 + 524288
  // + 1 = 524305 pages.
  zv::CacheFile cf = NewFile(kDirectoryPages + size / m_pageSize + 1);
  const std::u16string path = WriteSource("huge.bin", "x");
  // Growing the file fills it with zeros, so only the first byte, 'x', differs from the cache's
  // copy, for which AddCached writes no data.
  std::filesystem::resize_file(SourcePath("huge.bin"), size);
  const std::uint32_t index = AddCached(cf, path, "", size);
  EXPECT_EQ(Verify(cf, index), zv::kVerifyContent);
}

TEST_F(ContentCheckTest, TheIdentityCheckNamesTheFirstFieldThatDiffers) {
  struct Case {
    const char* what;
    std::function<void(zv::CacheEntry&)> change;
    const char16_t* status;
  };
  // Each change spoils one field and leaves the others equal. Bit 40 of the file id lies in its
  // upper half, so comparing only the lower 32 bits would miss that case.
  const Case cases[] = {
      {"the same file", [](zv::CacheEntry&) {}, zv::kSourceOk},
      {"another file index", [](zv::CacheEntry& e) { e.FileId ^= 1ull << 40; }, zv::kSourceIndex},
      {"an entry marked for deletion", [](zv::CacheEntry& e) { e.LastWriteTime = 0; }, zv::kSourceTime},
      {"another size", [](zv::CacheEntry& e) { e.FileSize += 1; }, zv::kSourceSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zv::CacheFile cf = NewFile();
    const std::uint32_t index = AddCopy(cf, "apps/a.dll", Bytes(5000, 10));
    // Done after AddCopy, which fills in the identity from the real source and would overwrite an
    // earlier change.
    c.change(cf.EntryTable[index]);
    EXPECT_EQ(CompareWithSource(cf, index), c.status);
  }
  zv::CacheFile cf = NewFile();
  const std::uint32_t gone = AddCached(cf, u"S:\\gone.dll", Bytes(10, 11), 10);
  EXPECT_EQ(CompareWithSource(cf, gone), zv::kSourceOpen);
  // `gone` is the only entry, so the next index lies past the tables and must be reported as
  // missing, not as a source that cannot be opened.
  EXPECT_EQ(CompareWithSource(cf, gone + 1), zv::kNotExist);
}

TEST(TablesConsistent, FindsOverlapsAndTheWriteInProgressFlag) {
  struct Run {
    std::uint32_t first, pages;
  };
  struct Case {
    const char* what;
    std::vector<Run> entries, extents;
    std::uint32_t flags;
    bool consistent;
  };
  // A run covers its first page up to, but not including, first + pages: {16, 1} ends where {17,
  // 2} starts, while {16, 2} also covers page 17 and collides with {17, 1}. An empty run is
  // accepted at the start of another, as {30, 0} is, but not inside it, as with {31, 0}. In the
  // last case the end is 0x100000010; cut to 32 bits it would be 0x10, and the overlap at
  // 0xFFFFFFF8 would go unseen.
  const Case cases[] = {
      {"runs side by side, with a gap", {{16, 1}, {17, 2}}, {{30, 100}}, 0, true},
      {"the write-in-progress flag", {{16, 1}, {17, 2}}, {{30, 100}}, zv::CF_NOTVALID, false},
      {"two entries sharing a page", {{16, 2}, {17, 1}}, {{30, 100}}, 0, false},
      {"an entry inside a free extent", {{16, 1}, {40, 1}}, {{30, 100}}, 0, false},
      {"an empty entry where a run starts", {{30, 0}, {16, 1}}, {{30, 100}}, 0, true},
      {"an empty entry inside a run", {{31, 0}, {16, 1}}, {{30, 100}}, 0, false},
      // Page numbers whose sum passes 2^32 must not wrap to a small end.
      {"a run that ends beyond page 2^32", {{0xFFFFFFF0u, 0x20}}, {{0xFFFFFFF8u, 4}}, 0, false},
  };
  constexpr std::uint32_t kPage = 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zv::CacheFile cf;
    cf.Header.PageSize = kPage;
    cf.Header.Flags = c.flags;
    // Sizes stop 100 bytes short of the last page's end, so the check has to round up: two pages
    // give 8092 bytes, which rounded down would be a single page. An empty run keeps size 0
    // instead of going below it.
    for (const Run& r : c.entries) cf.EntryTable.push_back({1, 1, r.pages * kPage - (r.pages ? 100 : 0), r.first});
    for (const Run& r : c.extents) cf.FreeList.push_back({r.first, r.pages});
    EXPECT_EQ(zv::TablesConsistent(cf), c.consistent);
  }
}

}  // namespace
}  // namespace zvtest
