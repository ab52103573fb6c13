// A cache file that another program changes: a file swapped in between the opens of a load is not loaded, and a
// change after the load (its change time moved) marks the file not valid on disk, so that no later load serves it.
#include "driver/tests/cache_volume_world.h"

namespace {

using zv::test::CacheVolumeWorld;
using zv::test::kCachePath;
using zv::test::kVolumeName;

using CacheFileChanged = CacheVolumeWorld;

zv::CacheFileHeader HeaderOnDisk(zv::test::FakeCacheFileSystem& fs) {
  zv::CacheFileHeader header;
  std::memcpy(&header, fs.Find(kVolumeName + kCachePath)->Bytes.data(), sizeof header);
  return header;
}

TEST_F(CacheFileChanged, AFileSwappedInWhileTheLoadOpensItIsNotLoaded) {
  for (CacheOpenKind reader : {CacheOpenKind::SynchronousReader, CacheOpenKind::AsynchronousReader}) {
    SCOPED_TRACE(reader == CacheOpenKind::SynchronousReader ? "synchronous reader" : "asynchronous reader");
    InstallFiles();
    // The name leads to another file from this open on; the writers were checked on the first one.
    fs->BeforeOpen = [&](CacheOpenKind kind) {
      if (kind == reader) fs->Find(kVolumeName + kCachePath)->Id += 1000;
    };
    const int before = Count("The cache file was replaced while it was opened");
    EXPECT_FALSE(LoadCache());
    EXPECT_EQ(Count("The cache file was replaced while it was opened"), before + 1);
    cache->ReleaseSlot(true);
    EXPECT_EQ(fs->OpenHandles(), 0u);
    EXPECT_EQ(VolumeFlags() & VF_CACHE_LOADED, 0u);
  }
}

TEST_F(CacheFileChanged, OnlyAChangeAfterTheLoadCountsAndItsMarkOutlivesWriteBacks) {
  InstallFiles();
  zv::test::FakeCacheFileSystem::File& file = *fs->Find(kVolumeName + kCachePath);
  file.Basic.ChangeTime = 50;  // written before the load, by the service say
  ASSERT_TRUE(LoadCache());
  EXPECT_FALSE(cache->ChangedBehind()) << "a change made before the load";

  file.Basic.ChangeTime = 51;
  EXPECT_TRUE(cache->ChangedBehind());
  cache->MarkNotValid();
  EXPECT_TRUE(HeaderOnDisk(*fs).Flags & zv::CF_NOTVALID);
  // The first entry-table block shares the header's sector: writing it back keeps the mark.
  cache->DisableEntryCaching(cache->Entry(0));
  cache->UpdateDirectory();
  EXPECT_EQ(EntryOnDisk(0).LastWriteTime, 0u);
  EXPECT_TRUE(HeaderOnDisk(*fs).Flags & zv::CF_NOTVALID) << "a write-back undid the mark";

  cache->ReleaseSlot(true);
  const int refused = Count("NOTVALID flag detected");
  EXPECT_FALSE(LoadCache()) << "a file changed behind the driver is loaded again";
  EXPECT_EQ(Count("NOTVALID flag detected"), refused + 1);
}

TEST_F(CacheFileChanged, AFileThatCannotBeLookedAtCountsAsChanged) {
  InstallFiles();
  ASSERT_TRUE(LoadCache());
  fs->Fail(zv::test::FakeCacheFileSystem::Call::QueryIdentity, 1, STATUS_DEVICE_NOT_READY);
  EXPECT_TRUE(cache->ChangedBehind());
  EXPECT_FALSE(cache->ChangedBehind());
}

}  // namespace
