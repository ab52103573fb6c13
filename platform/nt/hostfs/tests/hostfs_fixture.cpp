/*
 * Gives the hostfs tests two mounted volumes on temporary folders and checks at the end that
 * nothing leaked. SetUp loads the file system and mounts both; tests then open files through Open
 * or MustOpen, which record each handle that succeeds in one shared list. TearDown closes what is
 * left in that list, dismounts, unloads and compares the pool with its state at the start. The
 * host-file helpers go round the volumes to the folders themselves, so a test can compare both
 * views.
 */
#include "platform/nt/hostfs/tests/hostfs_fixture.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/nt/io_manager.h"
#include "platform/nt/system_thread.h"

namespace zvtest {

void HostFs::SetUp() {
  PsGetCurrentThread();  // the thread's own object is made on first use and lives on
  // Taken after the thread object exists and before Load, so the thread object is not counted as a
  // leak while whatever loading and mounting allocate must be gone by TearDown.
  pool = std::make_unique<zvnt::PoolSnapshot>();
  dirA = std::make_unique<TempDir>("hostfs-a");
  dirB = std::make_unique<TempDir>("hostfs-b");
  ASSERT_EQ(zvnt::hostfs::Load(), STATUS_SUCCESS);
  ASSERT_EQ(zvnt::hostfs::MountVolume(dirA->path(), kVolumeA), STATUS_SUCCESS);
  ASSERT_EQ(zvnt::hostfs::MountVolume(dirB->path(), kVolumeB, {FILE_DEVICE_DISK, FILE_REMOVABLE_MEDIA}),
            STATUS_SUCCESS);
}

void HostFs::TearDown() {
  // Handles go first because a volume with an open file answers a dismount with
  // STATUS_DEVICE_BUSY, and Unload is likewise busy while a volume is mounted.
  for (HANDLE h : handles) ZwClose(h);
  handles.clear();
  EXPECT_EQ(zvnt::hostfs::DismountVolume(kVolumeA), STATUS_SUCCESS);
  EXPECT_EQ(zvnt::hostfs::DismountVolume(kVolumeB), STATUS_SUCCESS);
  EXPECT_EQ(zvnt::hostfs::Unload(), STATUS_SUCCESS);
  EXPECT_EQ(pool->Describe(), "");
}

OpenResult HostFs::Open(const std::u16string& fullName, ACCESS_MASK access, ULONG share, ULONG disposition,
                        ULONG options, ULONG ioOptions, PDEVICE_OBJECT hint, HANDLE root) {
  // UNICODE_STRING wants a writable buffer and lengths in bytes, hence the copy and the doubling:
  // 9 characters give 18. The copy lives until the create call has returned.
  std::u16string text = fullName;
  UNICODE_STRING name{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), text.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, root, nullptr);
  OpenResult r{};
  IO_STATUS_BLOCK iosb{};
  r.status = IoCreateFileSpecifyDeviceObjectHint(&r.handle, access, &attributes, &iosb, nullptr, 0, share,
                                                 disposition, options, nullptr, 0, CreateFileTypeNone, nullptr,
                                                 ioOptions, hint);
  r.information = iosb.Information;
  if (NT_SUCCESS(r.status)) handles.push_back(r.handle);
  return r;
}

HANDLE HostFs::MustOpen(const std::u16string& fullName, ACCESS_MASK access, ULONG disposition, ULONG options,
                        ULONG share) {
  OpenResult r = Open(fullName, access, share, disposition, options);
  EXPECT_EQ(r.status, STATUS_SUCCESS) << zvnt::ToUtf8(fullName);
  return r.handle;
}

// Takes the handle off the list before closing it, so TearDown does not close it twice. A handle
// that Open did not record fails the test.
void HostFs::CloseHandle(HANDLE handle) {
  auto it = std::find(handles.begin(), handles.end(), handle);
  ASSERT_NE(it, handles.end());
  handles.erase(it);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
}

PFILE_OBJECT HostFs::FileOf(HANDLE handle) {
  PVOID object = nullptr;
  EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &object, nullptr), STATUS_SUCCESS);
  return static_cast<PFILE_OBJECT>(object);
}

NTSTATUS HostFs::Request(HANDLE handle, UCHAR major, const std::function<void(PIO_STACK_LOCATION)>& fill) {
  PFILE_OBJECT file = FileOf(handle);
  PDEVICE_OBJECT top = IoGetRelatedDeviceObject(file);
  PIRP irp = IoAllocateIrp(top->StackSize, FALSE);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = major;
  next->FileObject = file;
  fill(next);
  irp->Tail.Overlay.OriginalFileObject = file;
  irp->Flags = IRP_SYNCHRONOUS_API;
  const NTSTATUS status = zvnt::detail::SendOwnPacket(top, irp);
  // The reference taken by FileOf is held across the send, since the packet names the file object.
  ObDereferenceObject(file);
  return status;
}

PDEVICE_OBJECT HostFs::VolumeDevice(const char16_t* realDevice) {
  PDEVICE_OBJECT real = zvnt::ReferenceDeviceByName(realDevice);
  PDEVICE_OBJECT volume = real->Vpb->DeviceObject;
  // The returned volume device carries no reference, so use it only while the volume stays
  // mounted.
  ObDereferenceObject(real);
  return volume;
}

void HostFs::WriteHostFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string HostFs::ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool HostFs::HostFileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace zvtest
