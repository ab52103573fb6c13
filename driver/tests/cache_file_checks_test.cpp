// Cache files that must not load: foreign, damaged, crafted to overflow the driver's arithmetic, or writable
// by anybody. None loads, each says why, and nothing stays open.
#include "driver/tests/cache_volume_world.h"

namespace {

using zv::test::CacheVolumeWorld;
using zv::test::kCachePath;
using zv::test::kVolumeName;

struct Crafted {
  const char* name;
  std::function<void(std::vector<BYTE>&, zv::test::FakeCacheManager&, zv::test::FakeCacheFileSystem::File&)> craft;
  const char* trace;
};

zv::CacheFileHeader& HeaderOf(std::vector<BYTE>& image) { return *reinterpret_cast<zv::CacheFileHeader*>(image.data()); }

using CacheFileChecks = CacheVolumeWorld;

TEST_F(CacheFileChecks, CraftedAndForeignFilesAreRefusedWithTheirReason) {
  using Image = std::vector<BYTE>;
  using Manager = zv::test::FakeCacheManager;
  using File = zv::test::FakeCacheFileSystem::File;
  const Crafted cases[] = {
      {"foreign version", [](Image& i, Manager&, File&) { HeaderOf(i).Version = 0x20001; },
       "LdLoadAndCheckHdr: Invalid version 131073, should be 65559"},
      {"garbage", [](Image& i, Manager&, File&) { std::fill(i.begin(), i.begin() + 4096, 0x5A); },
       "LdLoadAndCheckHdr: Invalid version"},
      {"too short", [](Image& i, Manager&, File&) { i.resize(100); }, "LdLoadAndCheckHdr: Invalid size"},
      {"being written", [](Image& i, Manager&, File&) { HeaderOf(i).Flags |= zv::CF_NOTVALID; },
       "LdLoadAndCheckHdr: NOTVALID flag detected"},
      {"page size 0", [](Image& i, Manager&, File&) { HeaderOf(i).PageSize = 0; }, "Invalid page size 0, with sector 512"},
      {"page size not of sectors", [](Image& i, Manager&, File&) { HeaderOf(i).PageSize = 1000; },
       "Invalid page size 1000"},
      {"page size no power of two", [](Image& i, Manager&, File&) { HeaderOf(i).PageSize = 3 * 512; },
       "Invalid page size 1536"},
      {"no data page", [](Image& i, Manager&, File&) {
         HeaderOf(i).FileSize = zv::test::kDirectorySize;
         i.resize(zv::test::kDirectorySize);
       }, "LdLoadAndCheckHdr: No data in file"},
      {"directory wrapping 32 bits", [](Image& i, Manager&, File&) { HeaderOf(i).DirectorySize = 0xFFFFF001; },
       "LdLoadAndCheckHdr: No data in file"},
      {"one sector longer", [](Image& i, Manager&, File&) { i.resize(i.size() + 512); },
       "LdLoadAndCheckHdr: Size mismatch"},
      {"entry count wrapping 32 bits", [](Image& i, Manager&, File&) { HeaderOf(i).EntryCount = 0x0924924A; },
       "LdLoadAndCheckHdr: Tables exceed the directory"},
      {"tables past the directory", [](Image& i, Manager&, File&) {
         HeaderOf(i).EntryCount = (zv::test::kDirectorySize - 132) / 28 + 1;
       }, "LdLoadAndCheckHdr: Tables exceed the directory"},
      {"scrambled memory cache", [](Image& i, Manager&, File&) { HeaderOf(i).Flags |= zv::CF_ENCRYPTED | zv::CF_MEMORY; },
       "Encryption can not be specified for memory type"},
      {"file anyone may write", [](Image&, Manager&, File& f) { f.Writers.FileMode = 0666; }, "writable by others"},
      {"folder anyone may write", [](Image&, Manager&, File& f) { f.Writers.FolderMode = 01777; }, "writable by others"},
      {"file of a user", [](Image&, Manager&, File& f) { f.Writers.FileOwner = 1000; }, "writable by others"},
      {"group other than admins", [](Image&, Manager& m, File& f) {
         m.Admins = 27;
         f.Writers.FileGroup = 100;
         f.Writers.FileMode = 0664;
       }, "writable by others"},
      {"caching stopped", [](Image&, Manager& m, File&) { m.Caching = false; }, "LdLoadAndCheckHdr: Caching is stopped"},
  };
  for (const Crafted& c : cases) {
    SCOPED_TRACE(c.name);
    InstallFiles();
    std::vector<BYTE> image = fs->Find(kVolumeName + kCachePath)->Bytes;
    zv::test::FakeCacheFileSystem::File& file = *fs->Find(kVolumeName + kCachePath);
    c.craft(image, *manager, file);
    file.Bytes = image;
    const int before = Count(c.trace);
    EXPECT_FALSE(LoadCache());
    EXPECT_EQ(Count(c.trace), before + 1);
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
         f.Writers.FileMode = 0664;
         f.Writers.FolderGroup = 27;
         f.Writers.FolderMode = 0775;
       }},
      {"one byte of data", [](std::vector<BYTE>& i, zv::test::FakeCacheManager&, zv::test::FakeCacheFileSystem::File&) {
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
    file.Bytes = image;
    EXPECT_TRUE(LoadCache());
    cache->ReleaseSlot(true);
  }
}

TEST_F(CacheFileChecks, AnEntryPointingPastTheFileOrIntoTheDirectoryIsNeverServed) {
  InstallFiles();
  std::vector<BYTE>& bytes = fs->Find(kVolumeName + kCachePath)->Bytes;
  const size_t entries = sizeof(zv::CacheFileHeader) + 4 * files.size();
  const std::uint32_t pages[] = {1, 0x7FFFFFF0};  // inside the directory; far past the end
  for (size_t k = 0; k < 2; ++k) {
    std::memcpy(bytes.data() + entries + k * sizeof(zv::CacheEntry) + offsetof(zv::CacheEntry, StartPage), &pages[k],
                4);
  }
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
