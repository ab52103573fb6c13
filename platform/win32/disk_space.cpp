#include "platform/base/block_device.h"
#include "platform/win32/file_api.h"
#include "platform/win32/path_resolve.h"
#include "platform/win32/volume_api.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

DWORD Clamp32(unsigned long long v) { return static_cast<DWORD>(std::min<unsigned long long>(v, 0xFFFFFFFFull)); }

// The file system statistics of the volume that holds the path; false with the last error set.
bool StatOfPath(LPCWSTR rootPath, struct statvfs& vfs, std::string& path) {
  if (!rootPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  DWORD error = ERROR_SUCCESS;
  auto resolved = zv::win32::ResolvePath(std::u16string_view(rootPath), &error);
  if (!resolved) {
    SetLastError(error);
    return false;
  }
  if (::statvfs(resolved->c_str(), &vfs) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return false;
  }
  path = std::move(*resolved);
  return true;
}

}  // namespace

BOOL GetDiskFreeSpaceW(LPCWSTR rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* numberOfFreeClusters, DWORD* totalNumberOfClusters) {
  struct statvfs vfs {};
  std::string path;
  if (!StatOfPath(rootPath, vfs, path)) return FALSE;
  const DWORD sector = zv::SectorSizeOfPath(path);
  const unsigned long long cluster = std::max<unsigned long long>(vfs.f_frsize, sector);
  if (sectorsPerCluster) *sectorsPerCluster = static_cast<DWORD>(cluster / sector);
  if (bytesPerSector) *bytesPerSector = sector;
  if (numberOfFreeClusters) *numberOfFreeClusters = Clamp32(vfs.f_bavail * vfs.f_frsize / cluster);
  if (totalNumberOfClusters) *totalNumberOfClusters = Clamp32(vfs.f_blocks * vfs.f_frsize / cluster);
  return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalNumberOfBytes, ULARGE_INTEGER* totalNumberOfFreeBytes) {
  struct statvfs vfs {};
  std::string path;
  if (!StatOfPath(directoryName, vfs, path)) return FALSE;
  if (freeBytesAvailableToCaller) freeBytesAvailableToCaller->QuadPart = vfs.f_bavail * vfs.f_frsize;
  if (totalNumberOfBytes) totalNumberOfBytes->QuadPart = vfs.f_blocks * vfs.f_frsize;
  if (totalNumberOfFreeBytes) totalNumberOfFreeBytes->QuadPart = vfs.f_bfree * vfs.f_frsize;
  return TRUE;
}
