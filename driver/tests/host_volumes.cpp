/*
 * Mounts temporary host folders as disk volumes and opens files on them through the kernel file
 * calls. A successful mount files its folder under the device name, and a successful open files
 * its handle. Both records drive the cleanup in the destructor, so handles closed or volumes
 * dismounted elsewhere would be released twice.
 */
#include "driver/tests/host_volumes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "platform/nt/hostfs/hostfs.h"
#include "platform/nt/io_manager.h"

namespace zv::test {

HostVolumes::HostVolumes() { EXPECT_EQ(zvnt::hostfs::Load(), STATUS_SUCCESS); }

// Open files go first, then the volumes, then the file system under them. The folder objects
// outlive this body, since members are destroyed after it.
HostVolumes::~HostVolumes() {
  for (HANDLE h : m_handles) ZwClose(h);
  m_handles.clear();
  for (auto& [device, folder] : m_folders) EXPECT_EQ(zvnt::hostfs::DismountVolume(device), STATUS_SUCCESS);
  EXPECT_EQ(zvnt::hostfs::Unload(), STATUS_SUCCESS);
}

NTSTATUS HostVolumes::Mount(const std::u16string& device, ULONG characteristics) {
  auto folder = std::make_unique<zvtest::TempDir>("filtered");
  const NTSTATUS status = zvnt::hostfs::MountVolume(folder->path(), device, {FILE_DEVICE_DISK, characteristics});
  if (NT_SUCCESS(status)) m_folders[device] = std::move(folder);
  return status;
}

NTSTATUS HostVolumes::Dismount(const std::u16string& device) {
  const NTSTATUS status = zvnt::hostfs::DismountVolume(device);
  // A failed dismount keeps the entry, so the folder stays and the destructor tries again.
  if (NT_SUCCESS(status)) m_folders.erase(device);
  return status;
}

const std::string& HostVolumes::Folder(const std::u16string& device) const { return m_folders.at(device)->path(); }

// Null when the device is unknown or has no volume mounted. The result carries no reference of its
// own.
PDEVICE_OBJECT HostVolumes::VolumeDevice(const std::u16string& device) {
  PDEVICE_OBJECT real = zvnt::ReferenceDeviceByName(device);
  if (real == nullptr) return nullptr;
  PDEVICE_OBJECT volume = real->Vpb != nullptr ? real->Vpb->DeviceObject : nullptr;
  ObDereferenceObject(real);
  return volume;
}

OpenResult HostVolumes::Open(const std::u16string& fullName, const OpenRequest& request) {
  std::u16string text = fullName;
  // Lengths are in bytes: a 10-character name gives 20.
  UNICODE_STRING name{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), text.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, request.root, nullptr);
  OpenResult r{};
  IO_STATUS_BLOCK iosb{};
  r.status = ZwCreateFile(&r.handle, request.access, &attributes, &iosb, nullptr, request.attributes, request.share,
                          request.disposition, request.options, nullptr, 0);
  r.information = iosb.Information;
  if (NT_SUCCESS(r.status)) m_handles.push_back(r.handle);
  return r;
}

void HostVolumes::Close(HANDLE handle) {
  auto it = std::find(m_handles.begin(), m_handles.end(), handle);
  // An unknown handle ends the call here, before erase could get the end iterator.
  ASSERT_NE(it, m_handles.end());
  m_handles.erase(it);
  EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
}

PFILE_OBJECT HostVolumes::FileOf(HANDLE handle) {
  PVOID object = nullptr;
  EXPECT_EQ(ObReferenceObjectByHandle(handle, 0, *IoFileObjectType, KernelMode, &object, nullptr), STATUS_SUCCESS);
  // The pointer stays good only while the handle is open.
  if (object != nullptr) ObDereferenceObject(object);
  return static_cast<PFILE_OBJECT>(object);
}

void HostVolumes::WriteHostFile(const std::u16string& device, const std::string& path, const std::string& bytes) {
  std::ofstream out(Folder(device) + "/" + path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace zv::test
