// Cache files that must not load: foreign, damaged, crafted to overflow the driver's arithmetic, or writable
// by anybody. None loads, each says why, and nothing stays open.
#include "driver/tests/cache_volume_world.h"
#include "driver/tests/crafted_cache_files.h"

namespace {

using zv::test::CacheVolumeWorld;
using zv::test::kCachePath;
using zv::test::kVolumeName;

// A view into the vector's own storage, so it holds only until the vector reallocates, and the
// image must be at least one header long.
zv::CacheFileHeader& HeaderOf(std::vector<BYTE>& image) { return *reinterpret_cast<zv::CacheFileHeader*>(image.data()); }

using CacheFileChecks = CacheVolumeWorld;

TEST_F(CacheFileChecks, CraftedAndForeignFilesAreRefusedWithTheirReason) {
  for (const zv::test::CraftedCacheFile& c : zv::test::CraftedCacheFiles()) {
    SCOPED_TRACE(c.Name);
    InstallFiles();
    zv::test::FakeCacheFileSystem::File& file = *fs->Find(kVolumeName + kCachePath);
    if (c.Image) c.Image(file.Bytes);
    file.Writers = zv::test::kRootWriters;
    if (c.Writers) c.Writers(file.Writers);
    manager->Admins = c.AdminGroup;
    manager->Caching = !c.CachingStopped;
    // Traces pile up across the cases of this loop, so the count before the load is subtracted:
    // each case must add its reason exactly once.
    const int before = Count(c.Trace);
    EXPECT_FALSE(LoadCache());
    EXPECT_EQ(Count(c.Trace), before + 1);
    // LoadCache claims the slot before loading, so a refused load must still give it back before
    // the next case replaces the cache.
    cache->ReleaseSlot(true);
    EXPECT_EQ(fs->OpenHandles(), 0u);
    EXPECT_EQ(VolumeFlags() & VF_CACHE_LOADED, 0u);
  }
}

TEST_F(CacheFileChecks, TheEdgesThatStillLoad) {
  struct Case {
    const char* name;
    std::function<void(std::vector<BYTE>&, zv::test::FakeCacheManager&, zv::test::FakeCacheFileSystem::File&)> craft;
  } cases[] = {
      {"admin group may write", [](std::vector<BYTE>&, zv::test::FakeCacheManager& m,
                                   zv::test::FakeCacheFileSystem::File& f) {
         m.Admins = 27;
         f.Writers.FileGroup = 27;
         f.Writers.FileMode = 0660;
         f.Writers.FolderGroup = 27;
         f.Writers.FolderMode = 0775;
       }},
      {"one byte of data", [](std::vector<BYTE>& i, zv::test::FakeCacheManager&, zv::test::FakeCacheFileSystem::File&) {
         // Header and file length change together to 32768 + 1 = 32769 bytes, so one byte follows
         // the directory.
         HeaderOf(i).FileSize = zv::test::kDirectorySize + 1;
         i.resize(zv::test::kDirectorySize + 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFiles();
    std::vector<BYTE> image = fs->Find(kVolumeName + kCachePath)->Bytes;
    zv::test::FakeCacheFileSystem::File& file = *fs->Find(kVolumeName + kCachePath);
    c.craft(image, *manager, file);
    // The cases edit either this copy or the file itself; copying back before the craft would lose
    // the edits to the image.
    file.Bytes = image;
    EXPECT_TRUE(LoadCache());
    cache->ReleaseSlot(true);
  }
}

TEST_F(CacheFileChecks, AnEntryPointingPastTheFileOrIntoTheDirectoryIsNeverServed) {
  InstallFiles();
  std::vector<BYTE>& bytes = fs->Find(kVolumeName + kCachePath)->Bytes;
  // Entries follow the header and one 4-byte hash per file, here 16 bytes. BuildCacheImage sorted
  // `files` in place, so entry k belongs to files[k].
  const size_t entries = sizeof(zv::CacheFileHeader) + 4 * files.size();
  // Page 1 is byte 4096, below the directory's end at 32768; the other page times 4096 no longer
  // fits 32 bits.
  const std::uint32_t pages[] = {1, 0x7FFFFFF0};  // inside the directory; far past the end
  for (size_t k = 0; k < 2; ++k) {
    std::memcpy(bytes.data() + entries + k * sizeof(zv::CacheEntry) + offsetof(zv::CacheEntry, StartPage), &pages[k],
                4);
  }
  // A bad start page does not stop the load; it is caught when the entry is read.
  ASSERT_TRUE(LoadCache());
  manager->PowerSave = true;
  for (size_t k = 0; k < 2; ++k) {
    const zv::test::SourceFile& f = files[k];
    zv::test::ReadOutcome out = Read(f, 0, 4096);
    EXPECT_EQ(out.Bytes, std::vector<BYTE>(f.Bytes.begin(), f.Bytes.begin() + 4096));
    EXPECT_EQ(out.CacheReads, 0);
  }
  EXPECT_EQ(Count("CDataCacheVolume:CalculateCacheFileOffset: Wrong cache file offset"), 2);
  EXPECT_TRUE(disk->Requests().empty());
}

}  // namespace
