// Registration and mounting of hostfs volumes, and the FCB that every open of a file shares with the filter
// contexts on it.
#include <atomic>
#include <thread>

#include "platform/nt/fast_io_dispatch.h"
#include "platform/nt/fcb_header.h"
#include "platform/nt/fs_registration.h"
#include "platform/nt/hostfs/tests/hostfs_fixture.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/volume_removal.h"

namespace zvtest {
namespace {

// Sees file systems come and go, and the mounts that pass a device attached above the control device.
struct Watcher {
  // Static because the callbacks are plain functions with no argument for a test's own data. They
  // outlast a test, so the test clears them before use.
  static inline std::vector<std::pair<PDEVICE_OBJECT, BOOLEAN>> changes;
  static inline std::vector<PDEVICE_OBJECT> mounted;  // real devices
  static void Changed(PDEVICE_OBJECT control, BOOLEAN active) { changes.emplace_back(control, active); }
  // Notes a mount and hands the request on unchanged. The device below is read from the device
  // extension, where the attach call stored it.
  static NTSTATUS PassDown(PDEVICE_OBJECT self, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MajorFunction == IRP_MJ_FILE_SYSTEM_CONTROL && stack->MinorFunction == IRP_MN_MOUNT_VOLUME) {
      mounted.push_back(stack->Parameters.MountVolume.DeviceObject);
    }
    // Lets the driver below use this same stack location. Nothing is done on completion, so no
    // location of its own is needed.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(*static_cast<PDEVICE_OBJECT*>(self->DeviceExtension), irp);
  }
};

TEST_F(HostFs, FiltersLearnOfTheFileSystemAndSeeItsMounts) {
  PDRIVER_OBJECT driver = zvnt::CreateDriverObject(u"\\Driver\\Watcher");
  // Fills the whole table, so requests other than mounts are passed down as well instead of ending
  // at the filter.
  for (auto& entry : driver->MajorFunction) entry = &Watcher::PassDown;
  Watcher::changes.clear();
  Watcher::mounted.clear();
  ASSERT_EQ(IoRegisterFsRegistrationChange(driver, &Watcher::Changed), STATUS_SUCCESS);
  // Registering reports file systems that are already there at once. hostfs was loaded in SetUp,
  // so one change is expected without loading anything here, and it yields the control device to
  // attach to.
  ASSERT_EQ(Watcher::changes.size(), 1u);  // the file system that is there already
  PDEVICE_OBJECT control = Watcher::changes[0].first;
  EXPECT_EQ(control->DeviceType, FILE_DEVICE_DISK_FILE_SYSTEM);
  EXPECT_TRUE(Watcher::changes[0].second);

  PDEVICE_OBJECT filter = nullptr;
  // The extension holds exactly one pointer, the device below, which PassDown reads.
  ASSERT_EQ(IoCreateDevice(driver, sizeof(PDEVICE_OBJECT), nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &filter),
            STATUS_SUCCESS);
  // The lower device is written straight into the extension as part of attaching, so PassDown
  // finds it from the first request on. The attach has to come before the mount below, or the
  // filter would not see it.
  ASSERT_EQ(IoAttachDeviceToDeviceStackSafe(filter, control, static_cast<PDEVICE_OBJECT*>(filter->DeviceExtension)),
            STATUS_SUCCESS);
  TempDir third("hostfs-c");
  ASSERT_EQ(zvnt::hostfs::MountVolume(third.path(), u"\\Device\\HostVolC"), STATUS_SUCCESS);
  PDEVICE_OBJECT real = zvnt::ReferenceDeviceByName(u"\\Device\\HostVolC");
  ASSERT_NE(real, nullptr);
  // One entry: volumes A and B were mounted in SetUp, before the filter was attached.
  EXPECT_EQ(Watcher::mounted, std::vector<PDEVICE_OBJECT>{real});
  ASSERT_NE(real->Vpb, nullptr);
  EXPECT_TRUE(real->Vpb->Flags & VPB_MOUNTED);
  // The parameter block ties the two devices together: RealDevice is the disk that carries the
  // name, DeviceObject the file system's volume device, which takes over the disk's sector size.
  EXPECT_EQ(real->Vpb->RealDevice, real);
  EXPECT_EQ(real->Vpb->DeviceObject->SectorSize, real->SectorSize);
  PDEVICE_OBJECT disk = nullptr;
  // Goes the other way, from the volume back to its disk, and hands out a reference that has to be
  // dropped like the one from the lookup by name.
  ASSERT_EQ(IoGetDiskDeviceObject(real->Vpb->DeviceObject, &disk), STATUS_SUCCESS);
  EXPECT_EQ(disk, real);
  ObDereferenceObject(disk);
  ObDereferenceObject(real);
  EXPECT_EQ(zvnt::hostfs::DismountVolume(u"\\Device\\HostVolC"), STATUS_SUCCESS);
  // The name is free again after the dismount.
  EXPECT_EQ(zvnt::ReferenceDeviceByName(u"\\Device\\HostVolC"), nullptr);

  // Takes the device below, not the filter. Detaching comes before deleting, and the notification
  // is withdrawn before the driver object is released.
  IoDetachDevice(control);
  IoDeleteDevice(filter);
  IoUnregisterFsRegistrationChange(driver, &Watcher::Changed);
  ObDereferenceObject(driver);
}

TEST_F(HostFs, AVolumeWithOpenFilesIsNotDismountedAndABadDirectoryIsNotMounted) {
  WriteHostFile(*dirA / "data.bin", "x");
  HANDLE h = MustOpen(std::u16string(kVolumeA) + u"\\data.bin", GENERIC_READ);
  // The refusal leaves the volume in place; TearDown dismounts it once the handle is closed.
  EXPECT_EQ(zvnt::hostfs::DismountVolume(kVolumeA), STATUS_DEVICE_BUSY);
  CloseHandle(h);
  EXPECT_EQ(zvnt::hostfs::MountVolume(*dirA / "missing", u"\\Device\\HostVolX"), STATUS_OBJECT_PATH_NOT_FOUND);
  // The directory is a good one, so it is the device name already in use that makes this fail.
  EXPECT_EQ(zvnt::hostfs::MountVolume(dirB->path(), kVolumeA), STATUS_OBJECT_NAME_COLLISION);
  // Volumes A and B are still mounted, so the file system cannot be unloaded.
  EXPECT_EQ(zvnt::hostfs::Unload(), STATUS_DEVICE_BUSY);
}

TEST_F(HostFs, ARemovalQueryIsRefusedWhileAFileOfTheVolumeIsOpen) {
  const auto send = [](const char16_t* device, UCHAR minor) {
    return zvnt::SendVolumeRemovalRequest(device, minor, 5000);
  };
  WriteHostFile(*dirA / "data.bin", "x");
  HANDLE h = MustOpen(std::u16string(kVolumeA) + u"\\data.bin", GENERIC_READ);
  // The same question is put twice, with the handle open and then closed, so the open file alone
  // explains the refusal.
  EXPECT_EQ(send(kVolumeA, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_DEVICE_BUSY);
  CloseHandle(h);
  EXPECT_EQ(send(kVolumeA, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
  // Takes back the query that was just accepted, so the volume is not left waiting for a removal.
  EXPECT_EQ(send(kVolumeA, IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
  EXPECT_EQ(send(kVolumeA, 0x09), STATUS_NOT_SUPPORTED);  // a request the file system leaves alone
  EXPECT_EQ(send(u"\\Device\\HostVolNone", IRP_MN_QUERY_REMOVE_DEVICE), STATUS_OBJECT_NAME_NOT_FOUND);
  // Without its medium the volume answers as dismounted. The medium is put back before the end, as
  // TearDown still has to dismount this volume.
  ASSERT_EQ(zvnt::hostfs::SetMediaPresent(kVolumeB, false), STATUS_SUCCESS);
  EXPECT_EQ(send(kVolumeB, IRP_MN_QUERY_REMOVE_DEVICE), STATUS_VOLUME_DISMOUNTED);
  ASSERT_EQ(zvnt::hostfs::SetMediaPresent(kVolumeB, true), STATUS_SUCCESS);
}

// A filter's driver hears of the deletion of the device it sits on and detaches.
struct Detacher {
  static inline std::vector<std::pair<PDEVICE_OBJECT, PDEVICE_OBJECT>> notices;  // source, target
  static void OnDetach(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
    notices.emplace_back(source, target);
    // Detaches during the notice, using the target, since IoDetachDevice expects the device
    // underneath.
    IoDetachDevice(target);
  }
};

TEST_F(HostFs, DismountingAVolumeTellsTheFilterAboveItsDeviceToDetach) {
  // Lives on the stack of the test while the driver object points to it, so the filter has to be
  // deleted before the test returns.
  FAST_IO_DISPATCH fastIo{};
  // States how large the table is, which tells a caller whether the detach entry lies within it.
  fastIo.SizeOfFastIoDispatch = sizeof(fastIo);
  fastIo.FastIoDetachDevice = &Detacher::OnDetach;
  PDRIVER_OBJECT driver = zvnt::CreateDriverObject(u"\\Driver\\Detacher");
  driver->FastIoDispatch = &fastIo;
  TempDir third("hostfs-c");
  ASSERT_EQ(zvnt::hostfs::MountVolume(third.path(), u"\\Device\\HostVolC"), STATUS_SUCCESS);
  PDEVICE_OBJECT volume = VolumeDevice(u"\\Device\\HostVolC");
  PDEVICE_OBJECT filter = nullptr;
  ASSERT_EQ(IoCreateDevice(driver, 0, nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE, &filter), STATUS_SUCCESS);
  // The call returns the device it attached to. Getting the volume itself means that nothing sat
  // above it before.
  ASSERT_EQ(IoAttachDeviceToDeviceStack(filter, volume), volume);

  Detacher::notices.clear();
  // Calls OnDetach while it runs, so the filter is already off the volume when the call returns
  // and need not be detached here.
  EXPECT_EQ(zvnt::hostfs::DismountVolume(u"\\Device\\HostVolC"), STATUS_SUCCESS);
  ASSERT_EQ(Detacher::notices.size(), 1u);
  EXPECT_EQ(Detacher::notices[0].first, filter);
  EXPECT_EQ(Detacher::notices[0].second, volume);
  // Shows that the detach inside the callback took effect, not merely that the callback ran.
  EXPECT_EQ(filter->DeviceObjectExtension->AttachedTo, nullptr);
  IoDeleteDevice(filter);  // nothing below it any more: no notice
  EXPECT_EQ(Detacher::notices.size(), 1u);
  ObDereferenceObject(driver);
}

// A filter's context for one file. Free counts calls and releases nothing, because the context is
// a local variable of the test.
struct Context {
  FSRTL_PER_STREAM_CONTEXT header;
  static inline int freed = 0;
  static void Free(PVOID) { ++freed; }
};

TEST_F(HostFs, PerStreamContextsHangOnTheFcbThatEveryOpenOfTheFileShares) {
  WriteHostFile(*dirA / "data.bin", "x");
  WriteHostFile(*dirA / "other.bin", "y");
  const std::u16string name = std::u16string(kVolumeA) + u"\\data.bin";
  HANDLE first = MustOpen(name, GENERIC_READ);
  // Another spelling of the same file. The folder "sub" does not exist, so "sub\.." is resolved in
  // the name's text and not on disk.
  HANDLE second = MustOpen(std::u16string(kVolumeA) + u"\\sub\\..\\data.bin", GENERIC_READ);
  HANDLE other = MustOpen(std::u16string(kVolumeA) + u"\\other.bin", GENERIC_READ);
  // Each call takes a reference that keeps the file object alive beyond its handle; the order in
  // which these are dropped below is part of the test.
  PFILE_OBJECT a = FileOf(first), b = FileOf(second), c = FileOf(other);
  ASSERT_TRUE(FsRtlSupportsPerStreamContexts(a));
  // Equal FsContext pointers mean one shared FCB. The third file shows that the sharing goes by
  // file and not by volume.
  EXPECT_EQ(a->FsContext, b->FsContext);
  EXPECT_NE(a->FsContext, c->FsContext);

  // Its address identifies the owner of the context; the value is not used.
  int owner = 0;
  Context context;
  Context::freed = 0;
  FsRtlInitPerStreamContext(&context.header, &owner, nullptr, &Context::Free);
  auto* header = static_cast<PFSRTL_ADVANCED_FCB_HEADER>(a->FsContext);
  ASSERT_EQ(FsRtlInsertPerStreamContext(header, &context.header), STATUS_SUCCESS);
  // Inserted through the first open and found through the second, but not through another file.
  EXPECT_EQ(FsRtlLookupPerStreamContext(static_cast<PFSRTL_ADVANCED_FCB_HEADER>(b->FsContext), &owner, nullptr),
            &context.header);
  EXPECT_EQ(FsRtlLookupPerStreamContext(static_cast<PFSRTL_ADVANCED_FCB_HEADER>(c->FsContext), &owner, nullptr), nullptr);

  // The context goes with the file's last file object, not before.
  ObDereferenceObject(a);
  ObDereferenceObject(c);
  // Handle and reference of the first open are both gone now. The second open still holds the FCB,
  // so the context must not have been freed yet.
  CloseHandle(first);
  EXPECT_EQ(Context::freed, 0);
  ObDereferenceObject(b);
  // Drops the last hold on the file, and with it the FCB, which calls Free once.
  CloseHandle(second);
  EXPECT_EQ(Context::freed, 1);

  // The volume's own open carries a header without filter contexts.
  HANDLE volume = MustOpen(kVolumeA, FILE_READ_ATTRIBUTES);
  PFILE_OBJECT v = FileOf(volume);
  EXPECT_FALSE(FsRtlSupportsPerStreamContexts(v));
  // TearDown closes the handle, but this reference is the test's own and would otherwise keep the
  // file object alive.
  ObDereferenceObject(v);
}

// Opens that race a dismount, as a lookup right after a mount does: each ends with its file or with an error,
// never with the freed disk or volume.
TEST_F(HostFs, OpensRacingADismountEndWithTheFileOrAnError) {
  const std::u16string device = u"\\Device\\HostVolC";
  const std::u16string name = device + u"\\data.bin";
  // Calls ZwCreateFile itself instead of using Open, since it runs on a second thread and Open
  // adds to the fixture's handle list, which has no lock. It closes the handle at once, so that
  // the dismount gets its chance.
  auto openAndClose = [&] {
    UNICODE_STRING text{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                        const_cast<PWSTR>(name.data())};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE handle = nullptr;
    IO_STATUS_BLOCK iosb{};
    const NTSTATUS status = ZwCreateFile(&handle, GENERIC_READ, &attributes, &iosb, nullptr, 0, FILE_SHARE_READ,
                                         FILE_OPEN, FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (NT_SUCCESS(status)) ZwClose(handle);
    return status;
  };
  // Repeated with a fresh folder and mount, because one pass may miss the moment at which open and
  // dismount overlap.
  for (int round = 0; round < 20; ++round) {
    TempDir third("hostfs-c");
    WriteHostFile(third / "data.bin", "x");
    ASSERT_EQ(zvnt::hostfs::MountVolume(third.path(), device), STATUS_SUCCESS);
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    // Keeps a status outside the expected errors, so that it can be reported from the main thread
    // after the join.
    std::atomic<NTSTATUS> odd{STATUS_SUCCESS};
    std::thread opener([&] {
      while (!stop.load()) {
        const NTSTATUS status = openAndClose();
        if (NT_SUCCESS(status)) {
          ++opened;
        } else if (status != STATUS_OBJECT_NAME_NOT_FOUND && status != STATUS_UNRECOGNIZED_VOLUME &&
                   status != STATUS_VOLUME_DISMOUNTED && status != STATUS_INVALID_DEVICE_REQUEST) {
          // INVALID_DEVICE_REQUEST: the volume went after the open's mount check, and the open met the bare disk.
          odd = status;
        }
      }
    });
    // Waits for one successful open, so that the dismount really meets a running opener. The count
    // is bounded so that a broken open ends in a failed check below and not in a hang.
    for (int spins = 0; spins < 1'000'000 && opened.load() == 0; ++spins) std::this_thread::yield();
    NTSTATUS dismounted = STATUS_DEVICE_BUSY;
    // STATUS_DEVICE_BUSY just means that the opener holds a file at this moment, so the dismount
    // is tried again. Any other answer ends the loop.
    for (int tries = 0; tries < 1'000'000 && dismounted == STATUS_DEVICE_BUSY; ++tries) {
      dismounted = zvnt::hostfs::DismountVolume(device);
      if (dismounted == STATUS_DEVICE_BUSY) std::this_thread::yield();
    }
    stop = true;
    // Joined before the fatal check below: leaving the function with the thread still running
    // would end the whole program, and the thread uses local variables of this round.
    opener.join();
    ASSERT_EQ(dismounted, STATUS_SUCCESS);
    EXPECT_GT(opened.load(), 0);
    EXPECT_EQ(odd.load(), STATUS_SUCCESS) << std::hex << odd.load();
  }
}

}  // namespace
}  // namespace zvtest
