// IRP_MJ_QUERY_VOLUME_INFORMATION: size (from the file system that holds the directory), device (the real
// device's type and characteristics) and attributes.
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>

#include "platform/nt/hostfs/dispatch.h"
#include "platform/nt/hostfs/status_from_errno.h"

namespace zvnt::hostfs {

namespace {
constexpr char16_t kFileSystemName[] = u"HostFs";
constexpr LONG kMaximumComponentLength = 255;
}  // namespace

NTSTATUS QueryVolumeInformation(Volume& volume, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  // Comes before the class is looked at, so without media even an unknown class gets
  // STATUS_NO_MEDIA_IN_DEVICE.
  if (!volume.Backing.MediaPresent) return CompleteRequest(irp, STATUS_NO_MEDIA_IN_DEVICE);
  void* buffer = irp->AssociatedIrp.SystemBuffer;
  const ULONG length = stack->Parameters.QueryVolume.Length;
  // A missing buffer counts as one that is too short, and both end in STATUS_INFO_LENGTH_MISMATCH.
  auto fits = [&](size_t size) { return buffer != nullptr && length >= size; };
  switch (stack->Parameters.QueryVolume.FsInformationClass) {
    case FileFsSizeInformation: {
      if (!fits(sizeof(FILE_FS_SIZE_INFORMATION))) return CompleteRequest(irp, STATUS_INFO_LENGTH_MISMATCH);
      struct statvfs vfs {};
      if (::fstatvfs(volume.Backing.RootFd, &vfs) != 0) return CompleteRequest(irp, StatusFromErrno(errno));
      const ULONG sector = volume.Backing.SectorSize;
      // Fragments of 4096 bytes on 512-byte sectors give 8 sectors per unit. A fragment smaller
      // than a sector would divide to 0, so it is raised to 1, which also keeps the divisions
      // below from dividing by zero.
      const ULONG sectorsPerUnit = vfs.f_frsize >= sector ? static_cast<ULONG>(vfs.f_frsize / sector) : 1;
      auto* info = static_cast<FILE_FS_SIZE_INFORMATION*>(buffer);
      // Goes through bytes because a unit need not be one fragment: 1000 fragments of 512 bytes
      // with 4096-byte sectors are 512000 bytes, or 125 units. A partial unit is dropped.
      info->TotalAllocationUnits.QuadPart = static_cast<LONGLONG>(vfs.f_blocks * vfs.f_frsize / (sectorsPerUnit * sector));
      // f_bavail leaves out the blocks reserved for privileged users, which f_bfree would include.
      info->AvailableAllocationUnits.QuadPart = static_cast<LONGLONG>(vfs.f_bavail * vfs.f_frsize / (sectorsPerUnit * sector));
      info->SectorsPerAllocationUnit = sectorsPerUnit;
      info->BytesPerSector = sector;
      return CompleteRequest(irp, STATUS_SUCCESS, sizeof(FILE_FS_SIZE_INFORMATION));
    }
    case FileFsDeviceInformation: {
      if (!fits(sizeof(FILE_FS_DEVICE_INFORMATION))) return CompleteRequest(irp, STATUS_INFO_LENGTH_MISMATCH);
      auto* info = static_cast<FILE_FS_DEVICE_INFORMATION*>(buffer);
      info->DeviceType = volume.Backing.Device->DeviceType;
      info->Characteristics = volume.Backing.Device->Characteristics;
      return CompleteRequest(irp, STATUS_SUCCESS, sizeof(FILE_FS_DEVICE_INFORMATION));
    }
    case FileFsAttributeInformation: {
      // The name starts at offset 12 while the padded structure takes 16 bytes, so testing against
      // sizeof would refuse a 14-byte buffer that has room for one character.
      const ULONG nameOffset = offsetof(FILE_FS_ATTRIBUTE_INFORMATION, FileSystemName);
      if (!fits(nameOffset + sizeof(WCHAR))) return CompleteRequest(irp, STATUS_INFO_LENGTH_MISMATCH);
      auto* info = static_cast<FILE_FS_ATTRIBUTE_INFORMATION*>(buffer);
      info->FileSystemAttributes = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
      info->MaximumComponentNameLength = kMaximumComponentLength;
      // The terminator is not part of the name: 14 bytes of array less 2 leave 12.
      const ULONG bytes = sizeof(kFileSystemName) - sizeof(WCHAR);
      const ULONG room = length - nameOffset;
      // Holds the full 12 even when the copy is cut. With a length of 16 the room is 4, so "Ho" is
      // copied and the status is STATUS_BUFFER_OVERFLOW.
      info->FileSystemNameLength = bytes;
      std::memcpy(info->FileSystemName, kFileSystemName, bytes < room ? bytes : room);
      if (bytes > room) return CompleteRequest(irp, STATUS_BUFFER_OVERFLOW, length);
      return CompleteRequest(irp, STATUS_SUCCESS, nameOffset + bytes);
    }
    default:
      return CompleteRequest(irp, STATUS_INVALID_INFO_CLASS);
  }
}

}  // namespace zvnt::hostfs
