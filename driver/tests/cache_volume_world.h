// A cache volume and a source volume on the kernel model: a cache file written by the cache-file class (as the
// service writes it) with copies of some source files, held by an in-memory file system and a fake disk
// below it; a cache manager and a volume filter as far as a loaded cache needs them; and a read of a source
// file through a stand-in of the volume filter's read path.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/cache_positions.h"
#include "driver/context_item.h"
#include "driver/data_cache_volume.h"
#include "driver/open_files_storage.h"
#include "driver/tests/cache_image.h"
#include "driver/tests/driver_fixture.h"
#include "driver/tests/fake_cache_file_system.h"
#include "driver/tests/read_harness.h"
#include "driver/volume_info.h"
#include "platform/nt/clock.h"
#include "platform/nt/fake_lower_device.h"

namespace zv::test {

// Holds nothing: every read goes to the cache file.
class PassThroughMemCache : public CMemCacheLink {
 public:
  bool IsInMemory() const override { return false; }
  CCacheBuffer* PreparePrefetch(CCacheBuffer* buffer) override { return buffer; }
  CCacheBuffer* PrepareFetch(ULONGLONG, ULONG, ULONG, CCacheBuffer* buffer) override { return buffer; }
  void CompleteFetch(CCacheBuffer*, ULONG) override {}
  void ReleaseInstance(bool) override { delete this; }
};

// The whole cache file in RAM, every block loaded.
class LoadedMemCache : public CMemCacheLink {
 public:
  explicit LoadedMemCache(std::vector<BYTE> image) : m_image(std::move(image)) {}
  bool IsInMemory() const override { return true; }
  CCacheBuffer* PreparePrefetch(CCacheBuffer* buffer) override { return buffer; }
  CCacheBuffer* PrepareFetch(ULONGLONG position, ULONG length, ULONG, CCacheBuffer* buffer) override {
    if (position + length > m_image.size()) return nullptr;
    if (buffer == nullptr) buffer = CCacheBuffer::AllocateFromList();
    if (buffer == nullptr) return nullptr;
    buffer->SetRequestedRange(position, length);
    buffer->SetMapped(m_image.data() + position, length);
    ++Fetches;
    return buffer;
  }
  void CompleteFetch(CCacheBuffer* buffer, ULONG) override {
    if (buffer->Flags() & CB_FROM_LIST) buffer->Release();
  }
  void ReleaseInstance(bool) override { delete this; }
  std::atomic<int> Fetches{0};

 private:
  std::vector<BYTE> m_image;
};

class FakeCacheManager : public CCacheManagerLink {
 public:
  explicit FakeCacheManager(CCacheFileSystem& fs) : m_fs(fs) {}
  bool CachingOn() override { return Caching; }
  bool PowerSaveMode() override { return PowerSave; }
  void SetDirectoryDirty() override { ++DirectoryDirty; }
  void SetPrefetchWanted() override { ++PrefetchWanted; }
  void CountRead(ReadEvent event, ULONG bytes) override {
    Reads[static_cast<int>(event)] += 1;
    Bytes[static_cast<int>(event)] += bytes;
  }
  CVolumeInfo& VolumeTable() override { return Table; }
  WCHAR DriveLetterOf(USHORT, ULONG) override { return SourceDrive; }
  UnMemChecker* UnmanagedMemory() override { return nullptr; }
  CCacheFileSystem& FileSystem() override { return m_fs; }
  ULONG AdminGroup() override { return Admins; }
  CMemCacheLink* CreateMemCache(PDEVICE_OBJECT, const zv::CacheFileHeader& header) override {
    if (header.Flags & zv::CF_MEMORY) return new LoadedMemCache(RamImage);
    return new PassThroughMemCache;
  }

  bool Caching = true;
  bool PowerSave = false;
  ULONG Admins = NO_ADMIN_GROUP;
  WCHAR SourceDrive = kSourceDrive;
  std::vector<BYTE> RamImage;
  std::atomic<int> DirectoryDirty{0};
  std::atomic<int> PrefetchWanted{0};
  std::atomic<ULONG> Reads[4]{};
  std::atomic<ULONG> Bytes[4]{};
  CVolumeInfo Table;

 private:
  CCacheFileSystem& m_fs;
};

class FakeCacheVolume : public CCacheVolumeDevice {
 public:
  explicit FakeCacheVolume(PDEVICE_OBJECT lower) : m_lower(lower) { m_stress.Initialize(512); }
  PDEVICE_OBJECT FilterDevice() override { return m_lower; }
  PDEVICE_OBJECT LowerDevice() override { return Detached ? nullptr : m_lower; }
  std::u16string_view DeviceName() override { return kVolumeName; }
  USHORT SectorSize() override { return 512; }
  bool RemovableMedia() override { return false; }
  CStressLevel& Stress() override { return m_stress; }
  bool ReleasePending() override { return Releasing; }

  bool Detached = false;
  bool Releasing = false;

 private:
  PDEVICE_OBJECT m_lower;
  CStressLevel m_stress;
};

// What one read of a source file through the filter gave.
struct ReadOutcome {
  NTSTATUS Status;
  std::vector<BYTE> Bytes;
  std::vector<zvnt::FakeLowerDevice::Request> SourceRequests;
  int Forwards;
  int CacheReads;
};

class CacheVolumeWorld : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    storage = COpenFilesStorage::Create();
    ASSERT_NE(storage, nullptr);
  }
  void TearDown() override {
    if (cache && cache->References() > 0) cache->ReleaseSlot(true);
    cache.reset();
    disk.reset();
    fs.reset();
    COpenFilesStorage::Destroy(storage);
    DriverFixture::TearDown();
  }

  // Puts the image on the cache volume: the file system's copy for the directory, the disk's for data reads.
  void Install(const std::vector<BYTE>& image, const std::u16string& path = kCachePath) {
    cache.reset();
    disk = std::make_unique<zvnt::FakeLowerDevice>(image);
    fs = std::make_unique<FakeCacheFileSystem>(disk->Device());
    fs->AddFile(kVolumeName + path, image);
    manager = std::make_unique<FakeCacheManager>(*fs);
    manager->RamImage = image;
    volume = std::make_unique<FakeCacheVolume>(disk->Device());
    manager->Table.AddItem(disk->Device(), VF_CACHE_FILE, 1, u"CACHE", kVolumeName);
    cache = std::make_unique<CDataCacheVolume>(*manager);
  }
  void InstallFiles(ULONG flags = zv::CF_SORTED) {
    files = {{u"\\WINDOWS\\A.DLL", 11, 0x01D9000000000011, Pattern(70'000, 1)},
             {u"\\WINDOWS\\B.EXE", 12, 0x01D9000000000012, Pattern(300'000, 2)},
             {u"\\APPS\\C.DAT", 13, 0x01D9000000000013, Pattern(5'000, 3)},
             {u"\\APPS\\D.DAT", 14, 0x01D9000000000014, Pattern(4'096, 4)}};
    Install(BuildCacheImage(files, flags));
  }
  bool LoadCache() {
    EXPECT_TRUE(cache->Claim());
    return cache->Load(volume.get(), kCachePath, kLegacyName, ++lastKey);
  }
  ULONG VolumeFlags() {
    VolumeItemRef item = manager->Table.FindItem(disk->Device());
    return item ? item->StateFlags() : 0;
  }
  const SourceFile& File(const std::u16string& name) const {
    return *std::find_if(files.begin(), files.end(), [&](const SourceFile& f) { return f.Name == name; });
  }
  // The entry's bytes in the cache file as the file system holds it now.
  zv::CacheEntry EntryOnDisk(size_t index) {
    zv::CacheEntry e;
    const auto& bytes = fs->Find(kVolumeName + kCachePath)->Bytes;
    std::memcpy(&e, bytes.data() + sizeof(zv::CacheFileHeader) + 4 * files.size() + index * sizeof e, sizeof e);
    return e;
  }

  // Opens `file` on a source volume of its own (the file's bytes on its disk) and reads it through the filter;
  // `lastWriteTime` is the file's time now.
  ReadOutcome Read(const SourceFile& file, LONGLONG offset, ULONG length, LONGLONG lastWriteTime = 0,
                   std::function<void(zvnt::FakeLowerDevice&)> prepareCache = {}) {
    zvnt::FakeLowerDevice sourceDisk(file.Bytes);
    SourceVolume source(sourceDisk.Device());
    Stream stream{static_cast<LONGLONG>(file.Bytes.size())};
    stream.File.Flags |= FO_SYNCHRONOUS_IO;
    CFileEntry* entry = storage->fdAllocItem(&stream.File);
    entry->SetIdentity(NameHashOf(file.Name), file.FileId, lastWriteTime != 0 ? lastWriteTime : file.LastWriteTime,
                       static_cast<LONGLONG>(file.Bytes.size()), 7, 0x0101);
    CDataCacheVolume* slots[CACHE_SLOTS] = {cache.get(), nullptr, nullptr, nullptr};
    FindCachePositions(slots, roundRobin, entry);
    if (prepareCache) prepareCache(*disk);
    source.OnRead = [&](PIRP irp) {
      entry->AddRef();
      CContextItem* context = CContextItem::Create(&source, irp, entry);
      NTSTATUS status;
      if (entry->IsCached() && context->ExtractReadParams() && cache->Acquire()) {
        status = cache->ReadData(context);
      } else {
        IoSkipCurrentIrpStackLocation(irp);
        status = IoCallDriver(source.Lower(), irp);
      }
      context->Release();
      return status;
    };
    CallerIo io(IRP_MJ_READ, source.FilterDevice(), &stream.File, offset, std::vector<BYTE>(length, 0));
    for (int step = 0; step < 50 && !io.Finished(); ++step) {
      clock.AdvanceMs(10);
      EXPECT_TRUE(zvnt::WaitForSystemWorkersIdle());
    }
    EXPECT_TRUE(io.Finished());
    io.Buffer.resize(io.Iosb.Information);
    ReadOutcome out{io.Iosb.Status, io.Buffer, sourceDisk.Requests(), source.Forwards.load(), source.CacheReads.load()};
    entry->ReleaseRef();
    return out;
  }

  zvnt::FakeClock clock{10'000'000};
  zvnt::ScopedClock installed{clock};
  COpenFilesStorage* storage = nullptr;
  std::vector<SourceFile> files;
  std::unique_ptr<zvnt::FakeLowerDevice> disk;
  std::unique_ptr<FakeCacheFileSystem> fs;
  std::unique_ptr<FakeCacheManager> manager;
  std::unique_ptr<FakeCacheVolume> volume;
  std::unique_ptr<CDataCacheVolume> cache;
  std::atomic<ULONG> roundRobin{0};
  ULONGLONG lastKey = FREE_CACHE_KEY;  // the key of the last load
};

}  // namespace zv::test
