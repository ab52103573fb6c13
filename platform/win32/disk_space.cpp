/*
 * Answers the Win32 free-space queries from statvfs. Both entry points go through StatVolume,
 * which turns the Windows path into a host path and fetches the block counts. GetDiskFreeSpaceW
 * then restates them as clusters and sectors in 32 bits, GetDiskFreeSpaceExW as byte counts. When
 * StatVolume fails it has set the last error already, so both just return FALSE.
 */
#include "platform/base/block_device.h"
#include "platform/win32/file_api.h"
#include "platform/win32/path_resolve.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

namespace {

// Saturates instead of wrapping: 0x100000000 clusters come out as 0xFFFFFFFF, where a plain cast
// would give 0.
DWORD Clamp32(unsigned long long v) { return static_cast<DWORD>(std::min<unsigned long long>(v, 0xFFFFFFFFull)); }

// The file system's figures for the folder a Windows path names; false with the last error set.
bool StatVolume(LPCWSTR windowsPath, std::string& path, struct statvfs& vfs) {
  if (!windowsPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD error = ERROR_SUCCESS;
  auto resolved = zv::win32::ResolvePath(std::u16string_view(windowsPath), &error);
  if (!resolved) {
    SetLastError(error);
    return false;
  }
  path = std::move(*resolved);
  if (::statvfs(path.c_str(), &vfs) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return false;
  }
  return true;
}

}  // namespace

BOOL GetDiskFreeSpaceW(LPCWSTR rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* numberOfFreeClusters, DWORD* totalNumberOfClusters) {
  std::string path;
  struct statvfs vfs {};
  if (!StatVolume(rootPath, path, vfs)) return FALSE;
  const DWORD sector = zv::SectorSizeOfPath(path);
  // A cluster is at least one sector, so the quotient below is never 0. With f_frsize 512 and a
  // sector of 4096 the cluster is 4096, and 80 blocks count as 80 * 512 / 4096 = 10 clusters.
  const unsigned long long cluster = std::max<unsigned long long>(vfs.f_frsize, sector);
  if (sectorsPerCluster) *sectorsPerCluster = static_cast<DWORD>(cluster / sector);
  if (bytesPerSector) *bytesPerSector = sector;
  if (numberOfFreeClusters) *numberOfFreeClusters = Clamp32(vfs.f_bavail * vfs.f_frsize / cluster);
  if (totalNumberOfClusters) *totalNumberOfClusters = Clamp32(vfs.f_blocks * vfs.f_frsize / cluster);
  return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalNumberOfBytes, ULARGE_INTEGER* totalNumberOfFreeBytes) {
  std::string path;
  struct statvfs vfs {};
  if (!StatVolume(directoryName, path, vfs)) return FALSE;
  // f_bavail leaves out the blocks reserved for privileged users, which f_bfree below includes.
  if (freeBytesAvailableToCaller) freeBytesAvailableToCaller->QuadPart = vfs.f_bavail * vfs.f_frsize;
  if (totalNumberOfBytes) totalNumberOfBytes->QuadPart = vfs.f_blocks * vfs.f_frsize;
  if (totalNumberOfFreeBytes) totalNumberOfFreeBytes->QuadPart = vfs.f_bfree * vfs.f_frsize;
  return TRUE;
}
