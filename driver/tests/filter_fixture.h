// The driver object with its devices' dispatch, the detach entry and the file-system watch, the parts the
// filters use (a cache manager over fake cache slots, the volume table, the open-file storage and a recorder of
// cache-position lookups), over disk devices that tests make and a tiny file system that mounts them.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/cache_position_calls.h"
#include "driver/data_cache.h"
#include "driver/device.h"
#include "driver/driver_parameters.h"
#include "driver/edriver.h"
#include "driver/fast_io_detach.h"
#include "driver/file_entry.h"
#include "driver/scramble_table.h"
#include "driver/tests/driver_fixture.h"
#include "driver/tests/fake_cache_peers.h"
#include "driver/time_base.h"
#include "driver/volume_filter_peers.h"
#include "driver/volume_info.h"
#include "platform/nt/fast_io_dispatch.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/registry.h"
#include "platform/nt/registry_store.h"
#include "platform/nt/work_item.h"

namespace zv::test {

// The names of the entries whose cache positions were looked up.
struct RecordingPositions : CachePositionCalls {
  std::mutex lock;
  std::vector<std::u16string> names;
  void FindCachePositions(CFileEntry* entry) override {
    PUNICODE_STRING name = entry->GetName();
    std::lock_guard<std::mutex> g(lock);
    names.emplace_back(name->Buffer, name->Length / sizeof(WCHAR));
  }
  std::vector<std::u16string> Names() {
    std::lock_guard<std::mutex> g(lock);
    return names;
  }
};

class FilterFixture : public DriverFixture {
 protected:
  void SetUp() override {
    DriverFixture::SetUp();
    TimeBaseInitialize();
    const std::u16string service = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\Zenvar";
    ASSERT_EQ(zvnt::CreateRegistryKeyPath(store, service + u"\\Parameters"), STATUS_SUCCESS);
    SetDriverServiceKey(service);
    storage = COpenFilesStorage::Create();
    ASSERT_NE(storage, nullptr);
    cache = std::make_unique<CDataCache>(slotList, peers);
    ASSERT_TRUE(cache->InitCache());
    driverObject = zvnt::CreateDriverObject(u"\\Driver\\Zenvar");
    fastIo.SizeOfFastIoDispatch = sizeof(FAST_IO_DISPATCH);
    fastIo.FastIoDetachDevice = &FastIoDetachDevice;
    driverObject->FastIoDispatch = &fastIo;
    diskDriver = zvnt::CreateDriverObject(u"\\Driver\\Disk");
    StartDriver(6, 1);
  }
  void TearDown() override {
    StopDriver();
    for (FakeSlot& slot : slots) slot.LetReleaseGo();
    cache.reset();
    EXPECT_TRUE(zvnt::WaitForSystemWorkersIdle());
    EXPECT_EQ(driverObject->DeviceObject, nullptr) << "a device of the driver is left";
    for (PDEVICE_OBJECT disk : disks) IoDeleteDevice(disk);
    disks.clear();
    vpbs.clear();
    ObDereferenceObject(diskDriver);
    ObDereferenceObject(driverObject);
    COpenFilesStorage::Destroy(storage);
    ResetScrambleTable();
    DriverFixture::TearDown();
  }

  void StartDriver(ULONG major, ULONG minor) {
    StopDriver();
    driver = std::make_unique<CEDriver>(driverObject, major, minor);
    driver->SetParts({cache.get(), &volumeTable, storage, &positions});
    driver->InstallDispatch();
    ASSERT_EQ(driver->RegisterForFileSystems(), STATUS_SUCCESS);
  }
  void StopDriver() {
    if (driver == nullptr) return;
    // Each mount asked the cache manager to look at its volume; the driver stays until it has looked, and
    // until the work items its filters queued (cache-position lookups after the last closes) have run.
    SettleCache();
    EXPECT_TRUE(zvnt::WaitForSystemWorkersIdle());
    driver->UnregisterForFileSystems();
    driver.reset();
  }

  // A named disk with a VPB, as a disk driver makes one.
  PDEVICE_OBJECT MakeDisk(DEVICE_TYPE type = FILE_DEVICE_DISK, ULONG characteristics = 0,
                          PDRIVER_OBJECT owner = nullptr) {
    std::u16string text = u"\\Device\\ZvTestDisk" + zvnt::FromUtf8(std::to_string(disks.size()));
    UNICODE_STRING name{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), text.data()};
    PDEVICE_OBJECT disk = nullptr;
    EXPECT_EQ(IoCreateDevice(owner != nullptr ? owner : diskDriver, 0, &name, type, characteristics, FALSE, &disk),
              STATUS_SUCCESS);
    auto vpb = std::make_unique<VPB>();
    vpb->Size = sizeof(VPB);
    vpb->RealDevice = disk;
    disk->Vpb = vpb.get();
    vpbs.push_back(std::move(vpb));
    disks.push_back(disk);
    return disk;
  }

  // The driver's device right above `device`, or nullptr.
  DeviceContext* OwnFilterAbove(PDEVICE_OBJECT device) {
    PDEVICE_OBJECT above = device->AttachedDevice;
    return above != nullptr ? CEDevice::ContextOf(above) : nullptr;
  }
  bool IsDeviceOfDriver(PDEVICE_OBJECT device) {
    for (PDEVICE_OBJECT own = driverObject->DeviceObject; own != nullptr; own = own->NextDevice) {
      if (own == device) return true;
    }
    return false;
  }
  // Every message posted to the cache manager so far has been handled.
  void SettleCache() { cache->PostBarrier(); }

  zvnt::MemoryRegistryStore store;
  zvnt::ScopedRegistryStore useStore{store};
  FakeCacheWorld world;
  FakeSlot slots[CACHE_SLOTS] = {FakeSlot{world}, FakeSlot{world}, FakeSlot{world}, FakeSlot{world}};
  CacheSlotCalls* const slotList[CACHE_SLOTS] = {&slots[0], &slots[1], &slots[2], &slots[3]};
  CVolumeFilterPeers volumeFilters;
  FakeJournal journal;
  BusyAccount busy;
  CacheManagerPeers peers{volumeFilters, world, journal, busy};
  std::unique_ptr<CDataCache> cache;
  CVolumeInfo volumeTable;
  COpenFilesStorage* storage = nullptr;
  RecordingPositions positions;
  FAST_IO_DISPATCH fastIo{};
  PDRIVER_OBJECT driverObject = nullptr;
  PDRIVER_OBJECT diskDriver = nullptr;
  std::unique_ptr<CEDriver> driver;
  std::vector<PDEVICE_OBJECT> disks;
  std::vector<std::unique_ptr<VPB>> vpbs;  // as a disk driver keeps one for each of its disks
};

// A read or write built as the I/O manager builds one for a driver, sent to the top of `device`'s stack.
struct Transfer {
  char buffer[512] = {};
  KEVENT done;
  IO_STATUS_BLOCK iosb{};
  NTSTATUS sent = STATUS_PENDING;

  Transfer(PDEVICE_OBJECT device, UCHAR major, ULONG flags = 0) {
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    iosb.Status = STATUS_PENDING;
    LARGE_INTEGER offset{};
    PDEVICE_OBJECT top = IoGetAttachedDevice(device);
    PIRP irp = IoBuildSynchronousFsdRequest(major, top, buffer, sizeof(buffer), &offset, &done, &iosb);
    irp->Flags |= flags;
    sent = IoCallDriver(top, irp);
  }
  bool Done() const { return KeReadStateEvent(const_cast<PKEVENT>(&done)) != 0; }
};

}  // namespace zv::test
