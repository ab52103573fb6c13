// The cache volume's cache around locks, dismounts and exclusive opens of the volume, and byte-range locks of
// cached files and of the cache file, over two hostfs volumes.
#include <cstring>
#include <memory>

#include "driver/tests/vol_filter_world.h"

namespace {

using zv::test::OpenRequest;
using zv::test::ReadResult;
using zv::test::LoadedCacheWorld;

// Function numbers, not whole control codes: Fsctl shifts them left by two and ORs in 0x00090000,
// so 6 is sent as 0x00090018, FSCTL_LOCK_VOLUME.
constexpr ULONG kLock = 6;
constexpr ULONG kUnlock = 7;
constexpr ULONG kDismount = 8;
constexpr ULONG kShareReadWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;

class VolumeControl : public LoadedCacheWorld {
 public:
  // Also false when the table has no item for the volume, so a false result alone does not prove
  // that the volume is listed and visible.
  bool Hidden() {
    VolumeItemRef item = volumeTable.FindItem(cacheVolume->OwnDevice);
    return item && (item->StateFlags() & VF_LOCKED);
  }
  // Loads are posted to the cache manager, so the barrier lets earlier posts finish before the
  // flag is read. Tests call CacheLoaded() directly where the change must already be complete when
  // the request returns.
  bool LoadedAfterBarrier() {
    caches->Manager().PostBarrier();
    return CacheLoaded();
  }
};

TEST_F(VolumeControl, ALockReleasesTheCacheBeforeItReachesTheVolumeAndAFailedLockOrAnUnlockBringsItBack) {
  // An untracked handle on the cache file itself plays the program that makes the first lock fail.
  HANDLE user = Open(kCache, CachePath(), GENERIC_READ, false);
  HANDLE volume = OpenVolume(kCache, kShareReadWrite);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(Fsctl(cacheVolume, volume, kLock), STATUS_ACCESS_DENIED) << "the user's handle is open";
  // The newline ends the pattern so that it does not also match the FAILED line, which starts with
  // the same text.
  EXPECT_EQ(Count("CEVolFilterDevice:FileSystemControl: FSCTL_LOCK_VOLUME\n"), 1);
  EXPECT_EQ(Count("CEVolFilterDevice:FileSystemControl: FSCTL_LOCK_VOLUME FAILED"), 1);
  EXPECT_TRUE(LoadedAfterBarrier());
  EXPECT_EQ(cacheVolume->ExclusiveHandles.Count(), 0);

  Close(user);
  // Granted only if the cache's own handles were gone before the lock reached the volume.
  ASSERT_EQ(Fsctl(cacheVolume, volume, kLock), STATUS_SUCCESS);
  EXPECT_FALSE(CacheLoaded());
  EXPECT_EQ(cacheVolume->ExclusiveHandles.Count(), 1);
  // Asks for a reload while the lock is held, so the flag stays clear because the load was refused
  // and not because none was tried.
  caches->Manager().LoadAllCaches();
  EXPECT_FALSE(LoadedAfterBarrier()) << "the locked volume keeps its cache file to itself";

  ASSERT_EQ(Fsctl(cacheVolume, volume, kUnlock), STATUS_SUCCESS);
  EXPECT_EQ(Count("CEVolFilterDevice:FileSystemControl: FSCTL_UNLOCK_VOLUME SUCCESS"), 1);
  EXPECT_EQ(cacheVolume->ExclusiveHandles.Count(), 0);
  EXPECT_TRUE(LoadedAfterBarrier());
  Close(volume);
  EXPECT_TRUE(LoadedAfterBarrier());
}

// A dismount through an exclusive open of the volume, or through any open of it.
TEST_F(VolumeControl, ADismountHidesTheVolumeWithoutItsCacheUntilTheHandleThatHeldItCloses) {
  // The first round loses the cache at the open, the second only at the dismount; both must end in
  // the same hidden state. The cast gives the two list elements one type.
  for (const ULONG share : {ULONG(FILE_SHARE_READ), kShareReadWrite}) {
    SCOPED_TRACE(share);
    HANDLE volume = OpenVolume(kCache, share);
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(CacheLoaded(), share == kShareReadWrite) << "an open without write sharing lets the cache go";
    ASSERT_EQ(Fsctl(cacheVolume, volume, kDismount), STATUS_SUCCESS);
    EXPECT_FALSE(CacheLoaded());
    EXPECT_TRUE(Hidden());
    EXPECT_EQ(cacheVolume->Locked, 1);
    caches->Manager().LoadAllCaches();
    EXPECT_FALSE(LoadedAfterBarrier());

    Close(volume);
    EXPECT_TRUE(LoadedAfterBarrier());
    EXPECT_FALSE(Hidden());
    EXPECT_EQ(cacheVolume->Locked, 0);
  }
  // Totals over both rounds: only the first opens without write sharing, but the dismount makes
  // the second round's handle count as exclusive too, hence two closes.
  EXPECT_EQ(Count("CEVolFilterDevice::CreateType_VolumeForExcusiveAccess: Open volume with no write share"), 1);
  EXPECT_EQ(Count("CEVolFilterDevice:Close: All volume handles, opened for exclusive access, are closed"), 2);
}

TEST_F(VolumeControl, AnExclusiveOpenOfTheVolumeThatFailsBringsTheCacheBack) {
  // Sharing writes keeps this open from counting as exclusive, so the cache stays; withholding
  // reads makes the next GENERIC_READ open collide with it.
  HANDLE holder = OpenVolume(kCache, FILE_SHARE_WRITE);  // shares no reads
  ASSERT_NE(holder, nullptr);
  ASSERT_TRUE(CacheLoaded());
  NTSTATUS status = STATUS_SUCCESS;
  EXPECT_EQ(OpenVolume(kCache, FILE_SHARE_READ, &status), nullptr);
  EXPECT_EQ(status, STATUS_SHARING_VIOLATION);
  EXPECT_EQ(Count("CEVolFilterDevice:Create: Volume not opened for exclusive access"), 1);
  EXPECT_TRUE(LoadedAfterBarrier());
  EXPECT_EQ(cacheVolume->ExclusiveHandles.Count(), 0);
}

TEST_F(VolumeControl, AnExclusiveOpenOfTheLoadedCacheFileIsRefusedAndLeavesTheCacheLoaded) {
  OpenRequest request;
  // Goes to volumes->Open directly because the fixture's Open shares everything and expects
  // success.
  request.share = 0;
  EXPECT_EQ(volumes->Open(kCache + CachePath(), request).status, STATUS_SHARING_VIOLATION);
  EXPECT_TRUE(LoadedAfterBarrier());
}

// The volume list looks up each volume's drive letter by opening it, and a measurement reads it: neither
// wants the volume to itself.
TEST_F(VolumeControl, ListingAndMeasuringTheCacheVolumeLeaveItsCacheLoaded) {
  auto list = std::make_unique<zv::DioVolumeList>();
  volumeTable.FillVolumeList(*list);
  EXPECT_TRUE(CacheLoaded());
  EXPECT_NE(list->CacheLoadedMask, 0u);

  const zv::VolumeId id = volumeTable.FindItem(cacheVolume->OwnDevice)->Id();
  EXPECT_EQ(volumeTable.MeasureCommand(id, zv::DIO_MS_START, 20, cacheVolume->OwnDevice).Progress, 1u);
  // The measurement runs on a system worker; without this wait the next call could still report a
  // step in progress instead of DIO_MS_DONE.
  ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
  EXPECT_EQ(volumeTable.MeasureCommand(id, 1, 0, nullptr).Progress, zv::DIO_MS_DONE);
  EXPECT_TRUE(LoadedAfterBarrier());
  EXPECT_EQ(Count("Open volume with no write share"), 0);
  EXPECT_EQ(cacheVolume->ExclusiveHandles.Count(), 0);
  // The lookups' name-change registrations hold opens of the volumes until the volumes leave the table.
  volumeTable.RemoveItem(source->OwnDevice);
  // TearDown removes only the source's item, so the cache volume's has to go here.
  volumeTable.RemoveItem(cacheVolume->OwnDevice);
}

TEST_F(VolumeControl, AnExclusiveByteRangeLockStopsTheCachingOfItsFileButNotOfTheCacheFile) {
  HANDLE a = Open(kSource, files[0].Name);
  HANDLE b = Open(kSource, files[1].Name);
  ASSERT_TRUE(EntryOf(a)->IsCached());
  ASSERT_EQ(LockRange(source, b, 0, 4096, false), STATUS_SUCCESS);
  EXPECT_TRUE(EntryOf(b)->IsCached()) << "a shared lock changes nothing";
  ASSERT_EQ(LockRange(source, a, 0, 4096, true), STATUS_SUCCESS);
  ASSERT_NE(EntryOf(a), nullptr) << "still tracked";
  EXPECT_FALSE(EntryOf(a)->IsCached());
  EXPECT_TRUE(EntryOf(a)->Flags() & FE_OP_TIME_OR_LOCK);

  // Tracked, so Open marks its entry FE_CACHE_FILE, which sets this lock apart from the one on the
  // source file.
  HANDLE cacheFile = Open(kCache, CachePath(), GENERIC_READ);
  // Right bytes alone could have come from the source volume; only a rise in this counter shows
  // that the cache served the read.
  const ULONGLONG before = CacheReads();
  ASSERT_EQ(LockRange(cacheVolume, cacheFile, 0, 1 << 20, true), STATUS_SUCCESS);
  EXPECT_TRUE(CacheLoaded());
  // Reads through b, since a is no longer cached. The second page, bytes 4096 to 8191, lies well
  // inside its 200,000 bytes.
  const ReadResult r = PagingRead(source, b, 4096, 4096);
  ASSERT_EQ(r.Status, STATUS_SUCCESS);
  EXPECT_EQ(r.Bytes, std::vector<BYTE>(files[1].Bytes.begin() + 4096, files[1].Bytes.begin() + 8192));
  EXPECT_GT(CacheReads(), before);
}

}  // namespace
