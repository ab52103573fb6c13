// Filters on the model's I/O manager: one above every disk file system's control device, one above every
// volume they mount, requests handed through them, and their teardown when the file system or the volume
// goes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <thread>

#include "driver/filter_device.h"
#include "driver/tests/filter_fixture.h"
#include "driver/tests/host_volumes.h"
#include "driver/vol_filter_device.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/irql.h"
#include "driver/tests/mini_file_system.h"
#include "platform/nt/fs_registration.h"

namespace {

using zv::test::FilterFixture;
using zv::test::HostVolumes;
using zv::test::Transfer;
using zv::test::MiniFileSystem;

// Tests the filters through real mounts and requests. Most checks find a filter by looking above a
// file system's device, and use the trace count to tell whether a step ran once, twice or not at
// all.
class FilterAttach : public FilterFixture {
 protected:
  // Mounts on another thread so that a mount that never completes fails the test instead of hanging it.
  std::optional<NTSTATUS> MountWithin(PDEVICE_OBJECT disk) {
    // Shared with the thread by value: after a timeout this function returns while the mount may
    // still run and set the promise later.
    auto done = std::make_shared<std::promise<NTSTATUS>>();
    std::future<NTSTATUS> result = done->get_future();
    std::thread mounter([disk, done] { done->set_value(zvnt::MountVolume(disk)); });
    if (result.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Joining would wait for the stuck mount, and destroying a thread that is still joinable
      // would end the process.
      mounter.detach();
      return std::nullopt;
    }
    mounter.join();  // its thread object goes with the thread
    return result.get();
  }
  // A new disk mounted by `fs`, and the volume filter above it.
  VolumeFilterContext* MountFiltered(MiniFileSystem& fs, PDEVICE_OBJECT& disk) {
    disk = MakeDisk();
    // A fatal assertion cannot be used in a function that returns a value, so callers check the
    // returned filter for null themselves.
    EXPECT_EQ(zvnt::MountVolume(disk), STATUS_SUCCESS);
    return VolumeFilterOf(fs, disk);
  }
  // Walks the driver object's device list, so it counts filters of both kinds and any other device
  // the driver created.
  int DeviceCount() {
    int count = 0;
    for (PDEVICE_OBJECT own = driverObject->DeviceObject; own != nullptr; own = own->NextDevice) ++count;
    return count;
  }
  // Null when the disk has no volume device, when none of the driver's filters is above it, or
  // when that filter is of another kind. The kind is checked before the downcast, because both
  // sorts of filter are reached through DeviceContext.
  VolumeFilterContext* VolumeFilterOf(MiniFileSystem& fs, PDEVICE_OBJECT disk) {
    PDEVICE_OBJECT volume = fs.VolumeDevice(disk);
    DeviceContext* context = volume != nullptr ? OwnFilterAbove(volume) : nullptr;
    if (context == nullptr || context->Kind != DEVICE_KIND_VOLUME_FILTER) return nullptr;
    return static_cast<VolumeFilterContext*>(context);
  }
};

TEST_F(FilterAttach, DiskFileSystemsGetAFilterOnTheirControlDeviceAndLoseItWhenTheyGo) {
  struct Case {
    const char16_t* driverName;
    DEVICE_TYPE type;
    bool filtered;
  };
  const Case cases[] = {
      {u"\\FileSystem\\MiniFs", FILE_DEVICE_DISK_FILE_SYSTEM, true},
      {u"\\FileSystem\\Other", FILE_DEVICE_FILE_SYSTEM, true},
      {u"\\FileSystem\\FS_REC", FILE_DEVICE_DISK_FILE_SYSTEM, false},  // the recogniser, in any case
      {u"\\FileSystem\\Cdfs", FILE_DEVICE_CD_ROM_FILE_SYSTEM, false},
      {u"\\FileSystem\\Net", FILE_DEVICE_NETWORK_FILE_SYSTEM, false},
  };
  for (const Case& c : cases) {
    // Narrows the name one character at a time, which is enough for these ASCII names.
    SCOPED_TRACE(std::string(c.driverName, c.driverName + std::char_traits<char16_t>::length(c.driverName)));
    debugger.Clear();
    {
      MiniFileSystem fs(c.driverName, c.type);
      DeviceContext* filter = OwnFilterAbove(fs.ControlDevice());
      ASSERT_EQ(filter != nullptr, c.filtered);
      EXPECT_EQ(Count("CEFSFilterDevice:Initialize: Created FS filter device"), c.filtered ? 1 : 0);
      if (c.filtered) {
        EXPECT_EQ(filter->Kind, DEVICE_KIND_FS_FILTER);
        EXPECT_EQ(filter->OwnDevice->DeviceType, c.type);
        // A driver has to clear this flag itself on devices it creates after its entry routine;
        // while it is set the I/O manager lets nobody attach to the device.
        EXPECT_FALSE(filter->OwnDevice->Flags & DO_DEVICE_INITIALIZING);
      }
      fs.Unregister();
      // Checked while `fs` is still in scope, so the filter must go at unregistration and not
      // merely with the control device.
      EXPECT_EQ(OwnFilterAbove(fs.ControlDevice()), nullptr);
    }
    // An empty device list shows that the filter was deleted as well as detached.
    EXPECT_EQ(driverObject->DeviceObject, nullptr);
  }
}

TEST_F(FilterAttach, AFileSystemThatRegisteredBeforeTheDriverIsFilteredToo) {
  // The fixture has already started the driver, so it is stopped first to let the file system
  // register with nobody listening.
  StopDriver();
  MiniFileSystem fs;
  EXPECT_EQ(OwnFilterAbove(fs.ControlDevice()), nullptr);
  StartDriver(6, 1);
  ASSERT_NE(OwnFilterAbove(fs.ControlDevice()), nullptr);
}

// How a shadow copy is recognised depends on the system version. On 6.x the virtual disk type
// decides and the owning driver does not matter; on 5.1 the owning driver decides and the type
// does not; on 5.0 a disk of that driver is filtered like any other.
TEST_F(FilterAttach, MountsGetAVolumeFilterExceptUnsupportedAndShadowCopyVolumes) {
  PDRIVER_OBJECT snapshots = zvnt::CreateDriverObject(u"\\Driver\\VolSnap");
  struct Case {
    const char* what;
    DEVICE_TYPE type;
    ULONG characteristics;
    ULONG major, minor;
    bool snapshotDriver;
    bool filtered;
  };
  const Case cases[] = {
      {"fixed disk", FILE_DEVICE_DISK, 0, 6, 1, false, true},
      {"removable disk", FILE_DEVICE_DISK, FILE_REMOVABLE_MEDIA, 6, 1, false, true},
      {"floppy", FILE_DEVICE_DISK, FILE_FLOPPY_DISKETTE, 6, 1, false, false},
      {"remote", FILE_DEVICE_DISK, FILE_REMOTE_DEVICE, 6, 1, false, false},
      {"virtual volume", FILE_DEVICE_DISK, FILE_VIRTUAL_VOLUME, 6, 1, false, false},
      {"shadow copy on 6.x", FILE_DEVICE_VIRTUAL_DISK, 0, 6, 1, false, false},
      {"virtual disk on 5.1", FILE_DEVICE_VIRTUAL_DISK, 0, 5, 1, false, true},
      {"shadow copy on 5.1", FILE_DEVICE_DISK, 0, 5, 1, true, false},
      {"snapshot driver's disk on 6.x", FILE_DEVICE_DISK, 0, 6, 1, true, true},
      {"snapshot driver's disk on 5.0", FILE_DEVICE_DISK, 0, 5, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts the driver for its own version, before the file system registers and the
    // disk is mounted.
    StartDriver(c.major, c.minor);
    debugger.Clear();
    MiniFileSystem fs;
    PDEVICE_OBJECT disk = MakeDisk(c.type, c.characteristics, c.snapshotDriver ? snapshots : nullptr);
    // The mount must succeed in the unfiltered rows too: declining to filter a volume must not
    // make it unusable.
    ASSERT_EQ(zvnt::MountVolume(disk), STATUS_SUCCESS);
    VolumeFilterContext* filter = VolumeFilterOf(fs, disk);
    ASSERT_EQ(filter != nullptr, c.filtered);
    if (filter != nullptr) {
      // The serial number is read from the disk's volume parameter block, which is valid once the
      // mount has completed.
      EXPECT_EQ(filter->Vsn, disk->Vpb->SerialNumber);
      EXPECT_EQ(filter->StorageCharacteristics, c.characteristics);
      EXPECT_EQ(Count("CEVolFilterDevice:Initialize: Complete"), 1);
    }
  }
  ObDereferenceObject(snapshots);
}

TEST_F(FilterAttach, RequestsPassThroughTheFilterToTheFileSystemAndCompleteOnce) {
  MiniFileSystem fs;
  PDEVICE_OBJECT disk = nullptr;
  VolumeFilterContext* filter = MountFiltered(fs, disk);
  ASSERT_NE(filter, nullptr);
  PDEVICE_OBJECT volume = fs.VolumeDevice(disk);

  for (UCHAR major : {IRP_MJ_READ, IRP_MJ_WRITE}) {
    Transfer t(volume, major);
    EXPECT_EQ(t.sent, STATUS_SUCCESS);
    EXPECT_TRUE(t.Done());
    EXPECT_EQ(t.iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(t.iosb.Information, sizeof(t.buffer));
    // Exactly one request of this kind reached the file system, so the filter neither answered it
    // itself nor sent it twice.
    EXPECT_EQ(fs.Count(major), 1u);
  }

  // Held below and completed later, from a DPC: the caller sees it complete once.
  fs.HoldRequests(true);
  fs.CompleteAtDispatch(true);
  Transfer held(volume, IRP_MJ_READ);
  // The pending status has to travel up unchanged, since the caller relies on it to wait for the
  // completion.
  EXPECT_EQ(held.sent, STATUS_PENDING);
  EXPECT_FALSE(held.Done());
  fs.CompleteHeld();
  EXPECT_TRUE(held.Done());
  EXPECT_EQ(held.iosb.Status, STATUS_SUCCESS);
  fs.CompleteAtDispatch(false);
  fs.HoldRequests(false);

  // The file system's own control device answers for itself behind its filter.
  Transfer control(fs.ControlDevice(), IRP_MJ_READ);
  EXPECT_EQ(control.iosb.Status, STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(FilterAttach, ARequestToADeviceWithoutHandlersIsNotImplemented) {
  PDEVICE_OBJECT plain = CEDevice::CreateDevice<DeviceContext>(u"ZenvarTest", u"ZENVARTEST", 0);
  ASSERT_NE(plain, nullptr);
  // Found through the symbolic link made from the second name, so the link must exist as soon as
  // the device is created.
  EXPECT_NE(zvnt::ReferenceDeviceByName(u"\\DosDevices\\ZENVARTEST"), nullptr);
  ObDereferenceObject(plain);  // the reference just taken
  Transfer t(plain, IRP_MJ_READ);
  // The status must come back both as the return value and in the status block, or a caller
  // looking at one of them would miss the failure.
  EXPECT_EQ(t.sent, STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(t.iosb.Status, STATUS_NOT_IMPLEMENTED);
  CEDevice::DeleteDevice(plain);
  // Deleting the device has to remove its link too, or the name would lead to a device that is
  // gone.
  EXPECT_EQ(zvnt::ReferenceDeviceByName(u"\\DosDevices\\ZENVARTEST"), nullptr);
  EXPECT_EQ(Count("CEDevice:DeleteDevice: Complete"), 1);
}

// The requests are held below so that the counters can be read while they are in flight. Reads and
// writes go to separate byte counters, and a cached read, with neither the no-cache nor the paging
// flag, is not counted.
TEST_F(FilterAttach, UnbufferedReadsAndWritesAreAccountedWhileInFlight) {
  MiniFileSystem fs;
  PDEVICE_OBJECT disk = nullptr;
  VolumeFilterContext* filter = MountFiltered(fs, disk);
  ASSERT_NE(filter, nullptr);
  PDEVICE_OBJECT volume = fs.VolumeDevice(disk);
  fs.HoldRequests(true);

  struct Case {
    const char* what;
    UCHAR major;
    ULONG flags;
    ULONG failRecordAllocation;
    LONG requests, readBytes, otherBytes;
  };
  const Case cases[] = {
      // First, while the record list has no block yet.
      {"non-cached read without a record", IRP_MJ_READ, IRP_NOCACHE, 1, 0, 0, 0},
      {"non-cached read", IRP_MJ_READ, IRP_NOCACHE, 0, 1, 512, 0},
      {"paging write", IRP_MJ_WRITE, IRP_PAGING_IO, 0, 1, 0, 512},
      {"cached read", IRP_MJ_READ, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Makes the first allocation with this tag fail. The request must still go through, merely
    // without being accounted.
    if (c.failRecordAllocation) zvnt::FailNthPoolAllocation(c.failRecordAllocation, zvnt::PoolTag("zvpc"));
    Transfer t(volume, c.major, c.flags);
    // Cleared as soon as the request is sent, so that the completion and the following rows
    // allocate normally.
    zvnt::ClearPoolFailure();
    EXPECT_EQ(t.sent, STATUS_PENDING);
    EXPECT_EQ(filter->Load.RequestsInFlight(), c.requests);
    EXPECT_EQ(filter->Load.ReadBytesInFlight(), c.readBytes);
    EXPECT_EQ(filter->Load.OtherBytesInFlight(), c.otherBytes);
    fs.CompleteHeld();
    EXPECT_EQ(t.iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(t.iosb.Information, sizeof(t.buffer));
    // Also matters for the uncounted rows: a completion that subtracted what was never added would
    // leave -1 here.
    EXPECT_EQ(filter->Load.RequestsInFlight(), 0);
    EXPECT_EQ(filter->Load.ReadBytesInFlight(), 0);
    EXPECT_EQ(filter->Load.OtherBytesInFlight(), 0);
  }
}

// A request inside the filter keeps its device alive past the dismount, and the completion of the
// last one starts the deletion. It is tried at dispatch level too, where a device may not be
// deleted, so the deletion has to be handed to a worker.
TEST_F(FilterAttach, DismountDeletesTheVolumeFilterOnlyOnceItsRequestsHaveDrained) {
  for (bool completeAtDispatch : {false, true}) {
    SCOPED_TRACE(completeAtDispatch ? "last completion at dispatch level" : "last completion at passive level");
    debugger.Clear();
    MiniFileSystem fs;
    PDEVICE_OBJECT disk = nullptr;
    VolumeFilterContext* filter = MountFiltered(fs, disk);
    ASSERT_NE(filter, nullptr);
    // Kept separately because the context lives in the device's extension and is gone once the
    // device is deleted.
    PDEVICE_OBJECT filterDevice = filter->OwnDevice;
    PDEVICE_OBJECT volume = fs.VolumeDevice(disk);

    fs.HoldRequests(true);
    fs.CompleteAtDispatch(completeAtDispatch);
    Transfer first(volume, IRP_MJ_READ, IRP_NOCACHE);
    // Two requests, so that a filter deleted after the first completion would be noticed.
    Transfer second(volume, IRP_MJ_WRITE, IRP_NOCACHE);
    ASSERT_EQ(fs.HeldCount(), 2u);

    fs.Dismount(disk);
    EXPECT_EQ(volume->AttachedDevice, nullptr);  // off the stack at once
    EXPECT_TRUE(IsDeviceOfDriver(filterDevice)) << "deleted with requests inside";
    EXPECT_EQ(Count("CEDevice:DeleteDevice: Complete"), 0);

    fs.CompleteHeld();
    EXPECT_EQ(first.iosb.Status, STATUS_SUCCESS);
    EXPECT_EQ(second.iosb.Status, STATUS_SUCCESS);
    // The deletion may run on a worker, so the checks wait until the workers are idle.
    ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
    EXPECT_FALSE(IsDeviceOfDriver(filterDevice));
    EXPECT_EQ(Count("CEDevice:DeleteDevice: Complete"), 1);
  }
}

// Whoever still holds a reference to a deleted filter (an open that picked it before the dismount) may send it
// a request: it is refused, and the filter is not destroyed a second time.
TEST_F(FilterAttach, ARequestToAFilterDeletedUnderAReferenceIsRefused) {
  MiniFileSystem fs;
  PDEVICE_OBJECT disk = nullptr;
  VolumeFilterContext* filter = MountFiltered(fs, disk);
  ASSERT_NE(filter, nullptr);
  PDEVICE_OBJECT filterDevice = filter->OwnDevice;
  // Keeps the device object's memory valid after the deletion; without it the late request would
  // go to freed memory.
  ObReferenceObject(filterDevice);
  debugger.Clear();
  fs.Dismount(disk);
  ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
  // The rest only means something if the deletion is already over, hence the fatal assertions.
  ASSERT_FALSE(IsDeviceOfDriver(filterDevice));
  ASSERT_EQ(Count("CEDevice:DeleteDevice: Complete"), 1);

  Transfer late(filterDevice, IRP_MJ_READ);
  EXPECT_TRUE(late.Done());
  EXPECT_EQ(late.iosb.Status, STATUS_NO_SUCH_DEVICE);
  ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
  // The refused request enters and leaves a filter with nothing else inside, much like the last
  // request of a drain; that must not start a second deletion.
  EXPECT_EQ(Count("CEDevice:DeleteDevice: Complete"), 1);
  ObDereferenceObject(filterDevice);
}

// A filter detached while a request is still inside it can be handed one more create by whoever picked it
// before: nobody below answers, the create fails, and what the filter set up for it goes with it (the fixture
// counts the pool).
TEST_F(FilterAttach, ACreateReachingAFilterAfterItsDetachFailsAndLeavesNothingBehind) {
  MiniFileSystem fs;
  PDEVICE_OBJECT disk = nullptr;
  VolumeFilterContext* filter = MountFiltered(fs, disk);
  ASSERT_NE(filter, nullptr);
  PDEVICE_OBJECT filterDevice = filter->OwnDevice;
  ObReferenceObject(filterDevice);
  fs.HoldRequests(true);
  // This read stays inside the filter, so the dismount detaches the device but cannot delete it
  // yet.
  Transfer held(fs.VolumeDevice(disk), IRP_MJ_READ, IRP_NOCACHE);
  fs.Dismount(disk);
  ASSERT_TRUE(IsDeviceOfDriver(filterDevice)) << "the held read keeps it";

  PFILE_OBJECT file = zvnt::CreateFileObject(disk);
  ASSERT_NE(file, nullptr);
  const std::u16string name = u"\\late.bin";
  // The name comes from the pool because the file object owns its name buffer and frees it when
  // its last reference goes.
  file->FileName.Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, name.size() * 2, zvnt::PoolTag("IoNm")));
  std::memcpy(file->FileName.Buffer, name.data(), name.size() * 2);
  // Lengths are in bytes without a terminator: the 9 characters of the name give 18.
  file->FileName.Length = file->FileName.MaximumLength = static_cast<USHORT>(name.size() * 2);
  // The create is built by hand, since an ordinary open would start from the top of the current
  // stack and no longer reach the detached filter.
  PIRP irp = IoAllocateIrp(filterDevice->StackSize, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_CREATE;
  next->FileObject = file;
  irp->Tail.Overlay.OriginalFileObject = file;
  irp->Flags = IRP_CREATE_OPERATION | IRP_SYNCHRONOUS_API;
  // There is no device below to pass the create to, so the filter has to complete it with an error
  // itself.
  EXPECT_EQ(zvnt::detail::SendOwnPacket(filterDevice, irp), STATUS_NO_SUCH_DEVICE);
  ObDereferenceObject(file);

  // Completing the held read lets the deletion go ahead, which also shows that the failed create
  // left no count behind.
  fs.CompleteHeld();
  ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
  EXPECT_FALSE(IsDeviceOfDriver(filterDevice));
  EXPECT_EQ(Count("CEDevice:DeleteDevice: Complete"), 1);
  ObDereferenceObject(filterDevice);
}

TEST_F(FilterAttach, ASecondMountReplacesAFilterThatIsStillAttached) {
  MiniFileSystem fs;
  PDEVICE_OBJECT disk = nullptr;
  VolumeFilterContext* old = MountFiltered(fs, disk);
  ASSERT_NE(old, nullptr);

  fs.Dismount(disk, false);  // the volume device stays, and so does its filter
  // The test depends on the old filter still being in place; otherwise the second mount would be
  // an ordinary first one.
  ASSERT_EQ(VolumeFilterOf(fs, disk), old);
  const int devicesBefore = DeviceCount();
  debugger.Clear();
  ASSERT_EQ(zvnt::MountVolume(disk), STATUS_SUCCESS);
  EXPECT_EQ(Count("CEFSFilterDevice::OnMountWi: Our filter device is present on mount, do remove it"), 1);
  VolumeFilterContext* replacement = VolumeFilterOf(fs, disk);
  ASSERT_NE(replacement, nullptr);
  // The new device may take the old one's memory: the driver's devices are counted instead.
  EXPECT_EQ(DeviceCount(), devicesBefore);
  EXPECT_EQ(replacement->OwnDevice->AttachedDevice, nullptr);  // one filter on the volume
}

// The file system completes the mount at dispatch level, where the filter cannot be created and
// attached, so that work has to move to a work item. If none can be allocated, the mount must
// still complete and succeed, and the volume is left without a filter.
TEST_F(FilterAttach, AMountCompletedAboveMountWorkLevelIsFinishedByAWorkItemOrLeftUnwatched) {
  struct Case {
    const char* what;
    bool workItemFails;
  };
  for (const Case& c : {Case{"work item", false}, Case{"no work item", true}}) {
    SCOPED_TRACE(c.what);
    debugger.Clear();
    MiniFileSystem fs;
    fs.CompleteAtDispatch(true);
    PDEVICE_OBJECT disk = MakeDisk();
    // Taken before the mount, to be compared on both paths afterwards.
    const LONG_PTR diskReferences = zvnt::ObGetReferenceCount(disk);
    if (c.workItemFails) zvnt::FailNthPoolAllocation(1, zvnt::PoolTag("IoWk"));
    const std::optional<NTSTATUS> mounted = MountWithin(disk);
    // Cleared before the fatal assertion below, which would otherwise leave the failure armed for
    // later tests.
    zvnt::ClearPoolFailure();
    ASSERT_TRUE(mounted.has_value()) << "the mount never completed";
    EXPECT_EQ(*mounted, STATUS_SUCCESS);
    // The filter is attached by the work item, so it can be looked for only when the workers are
    // idle.
    ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
    EXPECT_EQ(VolumeFilterOf(fs, disk) != nullptr, !c.workItemFails);
    EXPECT_EQ(Count("CWorkItem:Completion: Queued to workItem"), c.workItemFails ? 0 : 1);
    EXPECT_EQ(Count("CWorkItem:CompletionWi: Cannot allocate workItem"), c.workItemFails ? 1 : 0);
    EXPECT_EQ(zvnt::ObGetReferenceCount(disk), diskReferences) << "the real device's reference leaked";
  }
}

TEST_F(FilterAttach, AFailedMountLeavesNoFilterAndNoReference) {
  // The third argument is the status the file system gives to mounts.
  MiniFileSystem fs(u"\\FileSystem\\MiniFs", FILE_DEVICE_DISK_FILE_SYSTEM, STATUS_DEVICE_NOT_READY);
  PDEVICE_OBJECT disk = MakeDisk();
  const LONG_PTR diskReferences = zvnt::ObGetReferenceCount(disk);
  EXPECT_EQ(zvnt::MountVolume(disk), STATUS_DEVICE_NOT_READY);
  EXPECT_EQ(Count("CEFSFilterDevice:PostFileSystemControl: Mount failed for volume"), 1);
  // The failure path also has to drop what was referenced for the mount, or the disk could never
  // be freed.
  EXPECT_EQ(zvnt::ObGetReferenceCount(disk), diskReferences);
  EXPECT_EQ(fs.VolumeDevice(disk), nullptr);
}

TEST_F(FilterAttach, AHostVolumeIsFilteredWhileMountedAndItsFilterGoesWithIt) {
  const std::u16string device = u"\\Device\\ZvFiltered";
  // Held by pointer so that the test can destroy it partway and then look at what is left of the
  // control device.
  auto volumes = std::make_unique<HostVolumes>();
  // Returns a reference, which keeps the control device readable after the volumes object is gone;
  // it is released at the end.
  PDEVICE_OBJECT control = zvnt::ReferenceDeviceByName(u"\\HostFs");
  ASSERT_NE(control, nullptr);
  ASSERT_NE(OwnFilterAbove(control), nullptr);
  ASSERT_EQ(volumes->Mount(device), STATUS_SUCCESS);
  DeviceContext* filter = OwnFilterAbove(volumes->VolumeDevice(device));
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->Kind, DEVICE_KIND_VOLUME_FILTER);
  PDEVICE_OBJECT filterDevice = filter->OwnDevice;

  volumes->WriteHostFile(device, "data.bin", "through the filter");
  const zv::test::OpenResult file = volumes->Open(device + u"\\data.bin");
  ASSERT_EQ(file.status, STATUS_SUCCESS);
  char bytes[64] = {};
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER offset{};
  EXPECT_EQ(ZwReadFile(file.handle, nullptr, nullptr, nullptr, &iosb, bytes, sizeof(bytes), &offset, nullptr),
            STATUS_SUCCESS);
  // Information holds the number of bytes read, 18 for this text, so the unused rest of the
  // 64-byte buffer is left out.
  EXPECT_EQ(std::string(bytes, iosb.Information), "through the filter");
  // Closed before the dismount, so that no open file holds on to the volume.
  volumes->Close(file.handle);

  ASSERT_EQ(volumes->Dismount(device), STATUS_SUCCESS);
  ASSERT_TRUE(zvnt::WaitForSystemWorkersIdle());
  EXPECT_FALSE(IsDeviceOfDriver(filterDevice));
  volumes.reset();
  // With the file system gone, its control device must have lost its filter too.
  EXPECT_EQ(control->AttachedDevice, nullptr);
  ObDereferenceObject(control);
}

}  // namespace

TEST_F(FilterAttach, AVolumeFilterIsTheCacheVolumeOfItsVolumeAndNoOtherDeviceIsOne) {
  MiniFileSystem fs;
  PDEVICE_OBJECT disk = nullptr;
  VolumeFilterContext* filter = MountFiltered(fs, disk);
  ASSERT_NE(filter, nullptr);
  PDEVICE_OBJECT volume = fs.VolumeDevice(disk);

  CCacheVolumeDevice* cacheVolume = volumeFilters.CacheVolumeOf(filter->OwnDevice);
  ASSERT_NE(cacheVolume, nullptr);
  EXPECT_EQ(cacheVolume->FilterDevice(), filter->OwnDevice);
  EXPECT_EQ(cacheVolume->LowerDevice(), volume);
  EXPECT_EQ(cacheVolume->DeviceName(), u"\\Device\\ZvTestDisk0");
  EXPECT_EQ(cacheVolume->SectorSize(), volume->SectorSize);
  EXPECT_FALSE(cacheVolume->RemovableMedia());
  // Compared by address: the caches must see the very counters that the filter's requests change,
  // not a copy.
  EXPECT_EQ(&cacheVolume->Stress(), &filter->Load);
  EXPECT_FALSE(cacheVolume->ReleasePending());
  // A release is pending while the count is above zero, so one raise and one lower bring it back
  // to the start.
  volumeFilters.RaiseReleaseCount(filter->OwnDevice);
  EXPECT_TRUE(cacheVolume->ReleasePending());
  volumeFilters.LowerReleaseCount(filter->OwnDevice);
  EXPECT_FALSE(cacheVolume->ReleasePending());

  // The volume's own device and the disk belong to other drivers, so the lookup must give null
  // instead of reading their extensions as a filter context.
  EXPECT_EQ(volumeFilters.CacheVolumeOf(volume), nullptr);
  EXPECT_EQ(volumeFilters.CacheVolumeOf(disk), nullptr);
  fs.Dismount(disk);
}
