#include "platform/base/block_device.h"
#include "platform/win32/file_api.h"
#include "platform/win32/path_resolve.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>

namespace {

DWORD Clamp32(unsigned long long v) { return static_cast<DWORD>(std::min<unsigned long long>(v, 0xFFFFFFFFull)); }

}  // namespace

BOOL GetDiskFreeSpaceW(LPCWSTR rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                       DWORD* numberOfFreeClusters, DWORD* totalNumberOfClusters) {
  if (!rootPath) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = ERROR_SUCCESS;
  const auto path = zv::win32::ResolvePath(std::u16string_view(rootPath), &error);
  if (!path) {
    SetLastError(error);
    return FALSE;
  }
  struct statvfs vfs {};
  if (::statvfs(path->c_str(), &vfs) != 0) {
    SetLastError(Win32ErrorFromErrno(errno));
    return FALSE;
  }
  const DWORD sector = zv::SectorSizeOfPath(*path);
  const unsigned long long cluster = std::max<unsigned long long>(vfs.f_frsize, sector);
  if (sectorsPerCluster) *sectorsPerCluster = static_cast<DWORD>(cluster / sector);
  if (bytesPerSector) *bytesPerSector = sector;
  if (numberOfFreeClusters) *numberOfFreeClusters = Clamp32(vfs.f_bavail * vfs.f_frsize / cluster);
  if (totalNumberOfClusters) *totalNumberOfClusters = Clamp32(vfs.f_blocks * vfs.f_frsize / cluster);
  return TRUE;
}
