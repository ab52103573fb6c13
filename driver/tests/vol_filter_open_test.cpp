// The volume filter over a hostfs volume: how it is set up, which opens it tracks and with what identity,
// the offline readers, the cache file, and exclusive opens of the volume that release its cache.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "common/cache_file_format.h"
#include "driver/counted_string.h"
#include "driver/open_files_storage.h"
#include "driver/tests/filter_fixture.h"
#include "driver/tests/host_volumes.h"
#include "driver/tests/mini_file_system.h"
#include "driver/vol_filter_device.h"
#include "platform/nt/fs_registration.h"
#include "platform/nt/hostfs/hostfs.h"
#include "platform/nt/irql.h"

namespace zv::test {
namespace {

const std::u16string kVolume = u"\\Device\\ZvVolume";

// What an entry says about its file.
struct EntryView {
  // Values are copied out while EntryOf holds its reference, so a test can compare them after the
  // entry has been released, or after its file has been closed.
  std::u16string Name;
  ULONG Hash;
  ULONGLONG FileId;
  LONGLONG Size;
  LONGLONG LastWriteTime;
  ULONG Serial;
  USHORT Hint;
  ULONG Flags;
};

// Mounts one host folder as a volume for each test and keeps the filter context that attached
// above it. Tests act through file handles and then look up the filter's state by the file object
// behind the handle.
class VolumeFilterOpens : public FilterFixture {
 protected:
  void SetUp() override {
    FilterFixture::SetUp();
    volumes = std::make_unique<HostVolumes>();
    // The removable characteristic matters later: the first test expects the volume's state flags
    // to be exactly VF_REMOVABLE.
    ASSERT_EQ(volumes->Mount(kVolume, FILE_REMOVABLE_MEDIA), STATUS_SUCCESS);
    DeviceContext* above = OwnFilterAbove(volumes->VolumeDevice(kVolume));
    ASSERT_NE(above, nullptr);
    filter = static_cast<VolumeFilterContext*>(above);
    // The mount alone makes the cache manager look for a cache file, so that work is waited for
    // here. Otherwise its load event could fall in the middle of a test that counts events.
    SettleCache();
  }
  void TearDown() override {
    // The volumes sit on what the base fixture sets up, so they go first.
    volumes.reset();
    FilterFixture::TearDown();
  }

  std::string Host(const std::string& path) { return volumes->Folder(kVolume) + "/" + path; }
  void Write(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(Host(path)).parent_path());
    volumes->WriteHostFile(kVolume, path, bytes);
  }
  // truncate extends the empty file with zeros without writing them, so a file of 200 MiB costs
  // next to nothing to make. A failed ASSERT here leaves only this helper; the calling test goes
  // on, marked as failed.
  void Sized(const std::string& path, off_t size) {
    Write(path, "");
    ASSERT_EQ(::truncate(Host(path).c_str(), size), 0);
  }
  // The path is appended to the volume's name as it stands, so it must begin with a backslash.
  // Opens relative to a handle cannot go this way and call volumes->Open with a root instead.
  OpenResult Open(const std::u16string& path, OpenRequest request = {}) {
    return volumes->Open(kVolume + path, request);
  }
  // Gives nullopt when the filter does not track the file object behind the handle, which is how
  // the tests tell tracked from untracked opens. The handle must still be open.
  std::optional<EntryView> EntryOf(HANDLE handle) {
    CFileEntry* entry = storage->fdLookupItem(volumes->FileOf(handle));
    if (entry == nullptr) return std::nullopt;
    PUNICODE_STRING name = entry->GetName();
    // Length counts bytes and the string needs no terminator, so the size is divided down to
    // characters: a Length of 26 gives the 13 characters of \DIR\DATA.BIN.
    EntryView view{std::u16string(name->Buffer, name->Length / sizeof(WCHAR)),
                   entry->NameHash(),
                   entry->FileId(),
                   entry->FileSize(),
                   entry->LastWriteTime(),
                   entry->VolumeSerial(),
                   entry->VolumeHint(),
                   entry->Flags()};
    // The lookup took a reference. It is given back after the last field has been copied, because
    // the name buffer is reached through the entry.
    entry->ReleaseRef();
    return view;
  }
  // A failed open is reported as a test failure besides returning false, so it cannot pass for an
  // open that worked but was not tracked. The entry is looked up before the close, while the
  // handle still leads to its file object.
  bool Tracked(const std::u16string& path, OpenRequest request = {}) {
    OpenResult r = Open(path, request);
    EXPECT_TRUE(NT_SUCCESS(r.status)) << zvnt::ToUtf8(path);
    if (!NT_SUCCESS(r.status)) return false;
    const bool tracked = EntryOf(r.handle).has_value();
    volumes->Close(r.handle);
    return tracked;
  }
  // rfind with position 0 can match only at the start of the string, so this counts events that
  // begin with "load " and not those that merely contain it.
  int Loads() {
    int n = 0;
    for (const std::string& event : world.Events()) n += event.rfind("load ", 0) == 0;
    return n;
  }
  // A loaded slot is not enough: it must also belong to this test's volume.
  bool CacheLoaded() {
    for (FakeSlot& slot : slots) {
      if (slot.IsLoaded() && slot.Volume() == filter->OwnDevice) return true;
    }
    return false;
  }

  std::unique_ptr<HostVolumes> volumes;
  VolumeFilterContext* filter = nullptr;
};

TEST_F(VolumeFilterOpens, AMountedVolumeIsInTheTableNumbersTheCacheFileAndIsLookedAtForItsCache) {
  PDEVICE_OBJECT real = zvnt::ReferenceDeviceByName(kVolume);
  const ULONG serial = real->Vpb->SerialNumber;
  // The serial number has been copied by now, so the reference taken by name can go before the
  // filter is examined.
  ObDereferenceObject(real);
  EXPECT_EQ(filter->Vsn, serial);
  EXPECT_EQ(std::u16string(filter->NativeName), kVolume);
  VolumeItemRef item = volumeTable.FindItem(filter->OwnDevice);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->DeviceName(), kVolume);
  EXPECT_EQ(item->Serial(), serial);
  EXPECT_EQ(item->Hint(), filter->SlotHint);
  EXPECT_EQ(item->StateFlags(), VF_REMOVABLE);
  // Gives up the hold on the table item early, since the volume is dismounted further down and
  // must then be gone from the table.
  item.Reset();
  ULONG index = 0;
  ReadParameterDword(u"CacheFileIndex", index);
  EXPECT_EQ(index, serial) << "the first volume numbers the cache file";
  EXPECT_EQ(Loads(), 1) << "the cache manager looked for the volume's cache file";
  // The first look found no cache because none had been placed. With one in place, a request that
  // names no volume must reach this one: that makes the second load, and this time the slot fills.
  world.files[filter->OwnDevice] = CacheKind::Device;
  cache->LoadAllCaches();
  SettleCache();
  EXPECT_EQ(Loads(), 2) << "the volume is among the filters the cache manager is told of";
  EXPECT_TRUE(CacheLoaded());
  EXPECT_TRUE(CEVolFilterDevice::IsMediaPresent(filter));

  ASSERT_EQ(zvnt::hostfs::SetMediaPresent(kVolume, false), STATUS_SUCCESS);
  EXPECT_FALSE(CEVolFilterDevice::IsMediaPresent(filter));
  // One message for three queries: the two made with the medium present print nothing.
  EXPECT_EQ(Count("CEVolFilterDevice:IsMediaPresent: False. Mount status is bad 0x"), 1);
  ASSERT_EQ(zvnt::hostfs::SetMediaPresent(kVolume, true), STATUS_SUCCESS);
  EXPECT_TRUE(CEVolFilterDevice::IsMediaPresent(filter));

  // The device pointer is saved because the filter context must not be read after the dismount.
  // From there on the pointer serves only as a key for the table lookup.
  PDEVICE_OBJECT device = filter->OwnDevice;
  ASSERT_EQ(volumes->Dismount(kVolume), STATUS_SUCCESS);
  EXPECT_FALSE(volumeTable.FindItem(device));
  // The table entry has to be gone as soon as Dismount returns, while the slots are checked only
  // after the cache manager has caught up with its release.
  SettleCache();
  for (FakeSlot& slot : slots) EXPECT_FALSE(slot.IsLoaded()) << "the cache of a volume that went is released";
}

TEST_F(VolumeFilterOpens, AnOpenedFileIsTrackedWithItsIdentityAndComparedWithTheCachesOnce) {
  Write("Dir/Data.bin", "hello");
  OpenResult first = Open(u"\\Dir\\Data.bin");
  ASSERT_EQ(first.status, STATUS_SUCCESS);
  std::optional<EntryView> entry = EntryOf(first.handle);
  ASSERT_TRUE(entry.has_value());
  struct stat st {};
  ASSERT_EQ(::stat(Host("Dir/Data.bin").c_str(), &st), 0);
  FILE_BASIC_INFORMATION basic{};
  IO_STATUS_BLOCK iosb{};
  ASSERT_EQ(ZwQueryInformationFile(first.handle, &iosb, &basic, sizeof(basic), FileBasicInformation), STATUS_SUCCESS);
  // The stored name is relative to the volume and in upper case, whatever the case used in the
  // open. The hash is taken over that form, 13 characters long, so differently spelled opens give
  // the same hash.
  EXPECT_EQ(entry->Name, u"\\DIR\\DATA.BIN");
  EXPECT_EQ(entry->Hash, zv::ComputeNameHash(u"\\DIR\\DATA.BIN", 13));
  // hostfs hands out the host's inode number as the file ID, so stat gives an independent value to
  // check against.
  EXPECT_EQ(entry->FileId, static_cast<ULONGLONG>(st.st_ino));
  EXPECT_EQ(entry->Size, 5);
  EXPECT_EQ(entry->LastWriteTime, basic.LastWriteTime.QuadPart);
  EXPECT_EQ(entry->Serial, filter->Vsn);
  EXPECT_EQ(entry->Hint, filter->SlotHint);
  EXPECT_EQ(entry->Flags & (FE_LOOKUP_POSITIONS | FE_CACHE_FILE), 0u);

  // Another open of the stream finds the same entry and asks nothing again; so does one relative to its folder.
  OpenResult second = Open(u"\\dir\\..\\Dir\\Data.bin");
  // The folder is opened both to show that folders get no entry and to serve as the root of the
  // relative open below.
  OpenResult folder = Open(u"\\Dir", {.options = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT});
  ASSERT_EQ(folder.status, STATUS_SUCCESS);
  EXPECT_FALSE(EntryOf(folder.handle).has_value());
  OpenResult relative = volumes->Open(u"Data.bin", {.root = folder.handle});
  ASSERT_EQ(relative.status, STATUS_SUCCESS);
  EXPECT_EQ(EntryOf(second.handle)->Name, u"\\DIR\\DATA.BIN");
  EXPECT_EQ(EntryOf(relative.handle)->Name, u"\\DIR\\DATA.BIN");
  // Three opens reached the stream, by three different spellings, yet its name was looked up once:
  // the later opens found the entry already made by the first.
  EXPECT_EQ(positions.Names(), std::vector<std::u16string>{u"\\DIR\\DATA.BIN"});
}

TEST_F(VolumeFilterOpens, AnOpenOfTheRelatedFileItselfIsNamedWithoutATrailingSeparator) {
  Write("Dir/Data.bin", "hello");
  // An open for attributes alone leaves no entry, so the name of the next open cannot simply be
  // taken from one. It has to be built from the related file and an empty remainder.
  OpenResult attributes = Open(u"\\Dir\\Data.bin", {.access = FILE_READ_ATTRIBUTES});
  ASSERT_EQ(attributes.status, STATUS_SUCCESS);
  EXPECT_FALSE(EntryOf(attributes.handle).has_value()) << "no read access";
  OpenResult itself = volumes->Open(u"", {.root = attributes.handle});
  ASSERT_EQ(itself.status, STATUS_SUCCESS);
  ASSERT_TRUE(EntryOf(itself.handle).has_value());
  // Joining the related name, a separator and the empty name would give \DIR\DATA.BIN\, which
  // would not match the name other opens of this file produce.
  EXPECT_EQ(EntryOf(itself.handle)->Name, u"\\DIR\\DATA.BIN");
}

TEST_F(VolumeFilterOpens, TheFileSystemNameQueryAnswersOnlyAtLowLevelForRealFilesWithNamesThatFit) {
  const std::string dir(128, 'd');
  Sized(dir + "/" + std::string(128, 'f'), 1);  // 258 characters: 516 bytes, the most that fits
  // One character more gives 1 + 128 + 1 + 129 = 259 characters, or 518 bytes, which the query
  // must refuse rather than cut short.
  Sized(dir + "/" + std::string(129, 'f'), 1);
  const std::u16string folder = u"\\" + zvnt::FromUtf8(dir) + u"\\";
  OpenResult fits = Open(folder + zvnt::FromUtf8(std::string(128, 'f')));
  OpenResult overflows = Open(folder + zvnt::FromUtf8(std::string(129, 'f')));
  ASSERT_EQ(fits.status, STATUS_SUCCESS);
  ASSERT_EQ(overflows.status, STATUS_SUCCESS);
  PUNICODE_STRING name = nullptr;
  ASSERT_EQ(CEVolFilterDevice::QueryFileSystemForFileName(filter, volumes->FileOf(fits.handle), &name), STATUS_SUCCESS);
  EXPECT_EQ(name->Length, 258 * sizeof(WCHAR));
  // The caller owns the name that a successful query returns.
  FreeCountedString(name);
  EXPECT_EQ(CEVolFilterDevice::QueryFileSystemForFileName(filter, volumes->FileOf(overflows.handle), &name),
            STATUS_NAME_TOO_LONG);
  // A zeroed file object has no file system context behind it, so there is no stream to ask about.
  FILE_OBJECT noStream{};
  EXPECT_EQ(CEVolFilterDevice::QueryFileSystemForFileName(filter, &noStream, &name), STATUS_NO_SUCH_FILE);
  {
    // The braces bound the raised level: it drops back when dpc goes out of scope, before the
    // checks that follow.
    zvnt::ScopedIrql dpc(DISPATCH_LEVEL);
    EXPECT_EQ(CEVolFilterDevice::QueryFileSystemForFileName(filter, volumes->FileOf(fits.handle), &name),
              STATUS_INVALID_LEVEL);
  }
  // After the one name was freed, three refusals in a row have left no pointer behind that a
  // caller might free again.
  EXPECT_EQ(name, nullptr);
}

// The cases come in pairs around each limit. The size limit is 200 << 20 = 209,715,200 bytes
// inclusive, and the longest name tracked has 1 + 128 + 1 + 127 = 257 characters. That is one less
// than the file system name query itself can return.
TEST_F(VolumeFilterOpens, OnlyReadOpensOfFilesUpTo200MiBWithAContentAndATrackableNameAreTracked) {
  const std::string dir128(128, 'd'), file128(128, 'f'), file127(127, 'f');
  struct Case {
    const char* what;
    std::string hostPath;
    off_t size;
    std::u16string path;
    OpenRequest request;
    bool tracked;
  };
  const Case cases[] = {
      {"200 MiB exactly", "exact.bin", 200 << 20, u"\\exact.bin", {}, true},
      {"200 MiB and a byte", "over.bin", (200 << 20) + 1, u"\\over.bin", {}, false},
      {"an empty file", "empty.bin", 0, u"\\empty.bin", {}, false},
      {"opened without read access", "write.bin", 10, u"\\write.bin", {.access = FILE_WRITE_DATA}, false},
      {"a named stream", "data.bin:alt", 10, u"\\data.bin:alt", {}, false},
      {"a name of 257 characters", dir128 + "/" + file127, 10,
       u"\\" + zvnt::FromUtf8(dir128) + u"\\" + zvnt::FromUtf8(file127), {}, true},
      {"a name of 258 characters", dir128 + "/" + file128, 10,
       u"\\" + zvnt::FromUtf8(dir128) + u"\\" + zvnt::FromUtf8(file128), {}, false},
      {"a name with a tilde, its own long name", "PROGRA~1.TXT", 10, u"\\PROGRA~1.TXT", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sized(c.hostPath, c.size);
    OpenResult r = Open(c.path, c.request);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(EntryOf(r.handle).has_value(), c.tracked);
    volumes->Close(r.handle);
  }
  // Just the name of 258 characters is turned away for its length; the other untracked cases are
  // dropped for different reasons and leave no such message.
  EXPECT_EQ(Count("CEVolFilterDevice:CreateLFNName: File name is too long to support"), 1);
}

TEST_F(VolumeFilterOpens, ReplacingAFileRegistersTheChangeAndANewFileIsTrackedFromItsNextOpen) {
  Write("old.bin", "content");
  OpenResult overwrite = Open(u"\\old.bin", {.access = GENERIC_READ | GENERIC_WRITE, .disposition = FILE_OVERWRITE});
  ASSERT_EQ(overwrite.status, STATUS_SUCCESS);
  EXPECT_EQ(overwrite.information, FILE_OVERWRITTEN);
  std::optional<EntryView> replaced = EntryOf(overwrite.handle);
  // Size 0 normally means no entry, as the empty file in the test above shows. An overwrite is the
  // exception, because the change to existing content has to be recorded somewhere.
  ASSERT_TRUE(replaced.has_value()) << "a file overwritten to size 0 is tracked";
  EXPECT_EQ(replaced->Size, 0);
  EXPECT_TRUE(replaced->Flags & FE_OP_CONTENT_REPLACED);
  // Replaced content cannot match what a cache holds, so the file is not looked up there.
  EXPECT_TRUE(positions.Names().empty());

  OpenResult created = Open(u"\\new.bin", {.access = GENERIC_READ | GENERIC_WRITE, .disposition = FILE_CREATE});
  ASSERT_EQ(created.status, STATUS_SUCCESS);
  // At creation the file is still empty and replaces nothing, so there is neither content nor
  // change to track. The five bytes written below make the next open find a size above 0.
  EXPECT_FALSE(EntryOf(created.handle).has_value());
  IO_STATUS_BLOCK iosb{};
  char bytes[] = "fresh";
  LARGE_INTEGER offset{};
  ASSERT_EQ(ZwWriteFile(created.handle, nullptr, nullptr, nullptr, &iosb, bytes, 5, &offset, nullptr), STATUS_SUCCESS);
  volumes->Close(created.handle);
  EXPECT_TRUE(Tracked(u"\\new.bin"));
}

TEST_F(VolumeFilterOpens, OfflineOpensAreHeldWithEveryOtherHandleOfTheirFileAndTheSeventeenthIsNot) {
  Write("service.bin", "bytes");
  Write("other.bin", "bytes");
  OpenResult offline = Open(u"\\service.bin", {.attributes = FILE_ATTRIBUTE_OFFLINE});
  OpenResult plain = Open(u"\\service.bin");
  OpenResult other = Open(u"\\other.bin");
  ASSERT_EQ(offline.status, STATUS_SUCCESS);
  EXPECT_TRUE(EntryOf(offline.handle).has_value()) << "an offline reader's file is tracked like any other";
  EXPECT_TRUE(filter->OfflineReaders.ContainsFileObject(volumes->FileOf(offline.handle)));
  // The plain handle was not opened offline; it is found because it shares its file with one that
  // was.
  EXPECT_TRUE(filter->OfflineReaders.ContainsFileObject(volumes->FileOf(plain.handle)));
  EXPECT_FALSE(filter->OfflineReaders.ContainsFileObject(volumes->FileOf(other.handle)));

  // Starts at 1 because the first offline open already holds a slot. These handles are left open
  // on purpose, since closing them would free their slots.
  for (ULONG i = 1; i < CLIENT_HANDLE_SLOTS; ++i) {
    ASSERT_EQ(Open(u"\\other.bin", {.attributes = FILE_ATTRIBUTE_OFFLINE}).status, STATUS_SUCCESS);
  }
  // The plain handle on service.bin takes no slot, although the tracker reports it as contained.
  EXPECT_EQ(filter->OfflineReaders.Count(), LONG(CLIENT_HANDLE_SLOTS));
  OpenResult seventeenth = Open(u"\\service.bin", {.attributes = FILE_ATTRIBUTE_OFFLINE});
  // A full tracker costs the open nothing but its place: the file opens normally and a message
  // names the volume by its serial number.
  ASSERT_EQ(seventeenth.status, STATUS_SUCCESS);
  EXPECT_EQ(Count("CClientHandlesTracker:AddFileObject: Too many objects for collection " +
                  std::to_string(filter->Vsn)),
            1);
}

TEST_F(VolumeFilterOpens, TheCacheFileIsKnownByItsExactNameEvenWhenNewAndItsSizeGoesToTheTable) {
  const std::u16string cachePath(cache->CachePath().View());
  // The cache path starts with a backslash, which is dropped to get a path relative to the host
  // folder.
  const std::string hostPath = zvnt::ToUtf8(cachePath.substr(1));
  std::string unixPath = hostPath;
  std::replace(unixPath.begin(), unixPath.end(), '\\', '/');
  std::string otherCase = unixPath;
  // Replaces the seven letters of the folder name, so the path differs from the cache's own only
  // in case.
  otherCase.replace(0, 7, "zenvaro");
  Write(otherCase, "not the cache");
  // substr(8) skips the backslash and the seven letters of the folder, leaving the rest of the
  // path unchanged.
  OpenResult lower = Open(u"\\zenvaro" + cachePath.substr(8));
  ASSERT_EQ(lower.status, STATUS_SUCCESS);
  ASSERT_TRUE(EntryOf(lower.handle).has_value());
  EXPECT_FALSE(EntryOf(lower.handle)->Flags & FE_CACHE_FILE);
  // An ordinary file whose name differs only in case must mark neither its entry nor the volume.
  EXPECT_FALSE(volumeTable.TestFlags(filter->OwnDevice, VF_CACHE_FILE, false));

  std::filesystem::create_directories(Host("ZENVARO"));
  OpenResult created = Open(cachePath, {.access = GENERIC_READ | GENERIC_WRITE, .disposition = FILE_CREATE});
  ASSERT_EQ(created.status, STATUS_SUCCESS);
  std::optional<EntryView> entry = EntryOf(created.handle);
  ASSERT_TRUE(entry.has_value()) << "a new cache file is tracked at once";
  EXPECT_TRUE(entry->Flags & FE_CACHE_FILE);
  EXPECT_TRUE(volumeTable.TestFlags(filter->OwnDevice, VF_CACHE_FILE, false));
  // Closed so that the open below is again the first of the stream; the size is read then.
  volumes->Close(created.handle);

  // The next first open of the stream takes the size into the volume table.
  ASSERT_EQ(::truncate(Host(unixPath).c_str(), 1 << 20), 0);
  OpenResult reopened = Open(cachePath, {.attributes = FILE_ATTRIBUTE_OFFLINE});
  ASSERT_EQ(reopened.status, STATUS_SUCCESS);
  EXPECT_EQ(EntryOf(reopened.handle)->Size, 1 << 20);
  // One message for the creation and one for the reopening; the open of the lower-case path adds
  // none.
  EXPECT_EQ(Count("CEVolFilterDevice:OnPostCreateWi: Cache file open"), 2);
  VolumeItemRef item = volumeTable.FindItem(filter->OwnDevice);
  ASSERT_TRUE(item);
  DioVolumeInfo info{};
  ASSERT_EQ(volumeTable.GetVolumeInformation(item->Id(), info), STATUS_SUCCESS);
  EXPECT_EQ(info.CacheFileSize, 1u << 20);
}

TEST_F(VolumeFilterOpens, AnExclusiveVolumeOpenReleasesTheCacheFirstAndAFailedOneBringsItBack) {
  world.files[filter->OwnDevice] = CacheKind::Device;
  cache->PostMount(filter->OwnDevice, MountMode::Remount);
  SettleCache();
  ASSERT_TRUE(CacheLoaded());
  // Events from the load above stay in the list, so releases are counted from this index on.
  const size_t before = world.Events().size();
  auto releasesSince = [&] {
    const std::vector<std::string> events = world.Events();
    int n = 0;
    for (size_t i = before; i < events.size(); ++i) n += events[i].rfind("release ", 0) == 0;
    return n;
  };

  // Sharing writes leaves the cache alone.
  OpenResult shared = volumes->Open(kVolume, {.access = GENERIC_READ | GENERIC_WRITE});
  ASSERT_EQ(shared.status, STATUS_SUCCESS);
  EXPECT_TRUE(CacheLoaded());

  // Refused for the open that shares writes: the cache comes back.
  OpenResult refused = volumes->Open(kVolume, {.access = GENERIC_READ, .share = FILE_SHARE_READ});
  // The request shares reads but not writes, while the handle above has write access, so the file
  // system refuses it.
  EXPECT_EQ(refused.status, STATUS_SHARING_VIOLATION);
  EXPECT_EQ(Count("CEVolFilterDevice:Create: Volume not opened for exclusive access"), 1);
  // The release comes before the outcome of the open is known, so even a refused open costs one
  // release. The reload afterwards makes up for it.
  EXPECT_EQ(releasesSince(), 1);
  SettleCache();
  EXPECT_TRUE(CacheLoaded());
  // Without this close the same request would be refused again below.
  volumes->Close(shared.handle);

  OpenResult exclusive = volumes->Open(kVolume, {.access = GENERIC_READ, .share = FILE_SHARE_READ});
  ASSERT_EQ(exclusive.status, STATUS_SUCCESS);
  // Checked without settling first: whoever holds the volume exclusively must not find the cache
  // still using it.
  EXPECT_FALSE(CacheLoaded()) << "released before the open returned";
  EXPECT_EQ(releasesSince(), 2);
  EXPECT_TRUE(filter->ExclusiveHandles.ContainsFileObject(volumes->FileOf(exclusive.handle)));
  EXPECT_EQ(Count("CEVolFilterDevice:Create: Volume opened for exclusive access"), 1);
}

// Opens on a file system that completes them from a DPC: the tracking work moves to a work item, and without
// one the open still completes, untracked.
TEST_F(VolumeFilterOpens, AnOpenCompletedAbovePassiveLevelIsFinishedByAWorkItemOrLeftUntracked) {
  MiniFileSystem fs;
  fs.CompleteAtDispatch(true);
  PDEVICE_OBJECT disk = MakeDisk();
  ASSERT_EQ(zvnt::MountVolume(disk), STATUS_SUCCESS);
  std::u16string diskName(zvnt::View(disk->DeviceObjectExtension->Name));
  for (bool workItemFails : {false, true}) {
    SCOPED_TRACE(workItemFails ? "no work item" : "work item");
    // Clears the messages of the previous pass, so the counts below belong to this pass alone.
    debugger.Clear();
    // Fails the first allocation that carries this tag, so the work item cannot be had while other
    // allocations still succeed.
    if (workItemFails) zvnt::FailNthPoolAllocation(1, zvnt::PoolTag("IoWk"));
    // The open runs on another thread so that one that never completes shows up as a timeout here
    // instead of blocking the test at the call itself.
    auto done = std::async(std::launch::async, [&] {
      PsGetCurrentThread();
      OpenResult r = volumes->Open(diskName + u"\\file.bin");
      if (NT_SUCCESS(r.status)) volumes->Close(r.handle);
      return r.status;
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the open never completed";
    // The failure is disarmed before anything else runs, so it cannot hit a later allocation.
    zvnt::ClearPoolFailure();
    EXPECT_EQ(done.get(), STATUS_SUCCESS);
    // The queued work may still be running when the open returns, so the messages are counted once
    // the workers are idle.
    ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
    EXPECT_EQ(Count("CWorkItem:Completion: Queued to workItem"), workItemFails ? 0 : 1);
    EXPECT_EQ(Count("CWorkItem:CompletionWi: Cannot allocate workItem"), workItemFails ? 1 : 0);
  }
}

}  // namespace
}  // namespace zv::test
