/*
 * Checks when CachedFastRead serves a read itself and when it declines and leaves the read to the
 * file system. The tests bring up a cache through CacheEngineWorld, open a source file and call
 * the fixture's Read, which returns the verdict with the bytes. Refusals are paired with a check
 * that the file was cached or could be served otherwise, so that they have the intended cause.
 */
#include "driver/fast_io_read.h"
#include "driver/tests/cache_engine_world.h"

namespace zv::test {
namespace {

class CachedFastRead_ : public CacheEngineWorld {
 protected:
  struct FastRead {
    bool Served;
    std::vector<BYTE> Bytes;
  };
  FastRead Read(OpenSource& open, LONGLONG offset, ULONG length, bool offlineReader = false) {
    std::vector<BYTE> buffer(length);
    IO_STATUS_BLOCK iosb{};
    const bool served = CachedFastRead(caches->Manager(), *caches, *storage, *source, offlineReader, open.File, offset,
                                       length, buffer.data(), &iosb);
    // Cuts the buffer to the reported count, so comparing it with the expected bytes checks the
    // length too. A declined read gives no bytes.
    buffer.resize(served ? iosb.Information : 0);
    return {served, buffer};
  }
};

TEST_F(CachedFastRead_, ServesAMemoryCachedFileFromRam) {
  FillMemoryCache();
  ASSERT_EQ(zvnt::hostfs::SetMediaPresent(kCacheVolume, false), STATUS_SUCCESS);
  FailSourceReads();  // only RAM can give these bytes
  for (const SourceFile& f : files) {
    SCOPED_TRACE(std::string(f.Name.begin(), f.Name.end()));
    OpenSource& open = Open(f.Name);
    // Asks for 100 bytes more than the file has, so the read must stop at the file's own end.
    const FastRead whole = Read(open, 0, static_cast<ULONG>(f.Bytes.size()) + 100);
    ASSERT_TRUE(whole.Served);
    EXPECT_EQ(whole.Bytes, f.Bytes);  // no byte of the neighbouring copy
    const FastRead middle = Read(open, 1000, 3000);
    ASSERT_TRUE(middle.Served);
    EXPECT_EQ(middle.Bytes, Slice(f.Bytes, 1000, 3000));
  }
  // Two served reads for each file.
  EXPECT_EQ(Stat().CacheReads, 2 * files.size());
  zvnt::hostfs::ClearFaults(kSourceVolume);
  zvnt::hostfs::SetMediaPresent(kCacheVolume, true);
}

TEST_F(CachedFastRead_, EverythingElseIsLeftToTheFileSystem) {
  FillMemoryCache();
  OpenSource& cached = Open(files[0].Name);
  OpenSource& uncachedFile = Open(uncached.Name);
  EXPECT_FALSE(Read(uncachedFile, 0, 100).Served);
  EXPECT_FALSE(Read(cached, 0, 100, true).Served);            // the system's own reader
  EXPECT_FALSE(Read(cached, files[0].Bytes.size(), 100).Served);  // past the end
  caches->Manager().SetIdlePeriods(1);                           // the journal went uncollected
  EXPECT_FALSE(Read(cached, 0, 100).Served);
  caches->Manager().SetIdlePeriods(0);
  caches->Manager().SetCaching(false);
  EXPECT_FALSE(Read(cached, 0, 100).Served);
  caches->Manager().SetCaching(true);
  // The same read works once both switches are back, so the refusals above came from them. The
  // count below shows that refused reads are not counted.
  EXPECT_TRUE(Read(cached, 0, 100).Served);
  EXPECT_EQ(Stat().CacheReads, 1u);
}

TEST_F(CachedFastRead_, AFileCachedOnADeviceIsNeverReadFast) {
  WriteSources();
  WriteCacheFile(zv::CF_SORTED);
  StartCaches();
  MountCache();
  ASSERT_TRUE(CacheLoaded());
  OpenSource& open = Open(files[0].Name);
  // Without this, the refusal below could simply mean that the file was not cached at all.
  ASSERT_TRUE(open.Entry->IsCached());
  EXPECT_FALSE(Read(open, 0, 100).Served);
}

TEST_F(CachedFastRead_, AFileWhoseCacheWentLooksItsPositionsUpAgain) {
  FillMemoryCache();
  OpenSource& open = Open(files[0].Name);
  caches->Manager().PostReleaseAll();
  // The release is just posted, so it has to be carried out before the read.
  Settle();
  EXPECT_FALSE(Read(open, 0, 100).Served);
  // Checked after the declined read, once the positions that the entry had from the released cache
  // no longer serve.
  EXPECT_TRUE(open.Entry->HasState(FE_LOOKUP_POSITIONS));
}

}  // namespace
}  // namespace zv::test
