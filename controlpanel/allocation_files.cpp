/*
 * Carries out the steps of an allocation job on real files through thin calls to the cache-file
 * and Win32 functions; a handle from Open or Create stays the caller's until it is given to Close.
 */
#include "controlpanel/allocation_files.h"

#include "common/sector_size.h"
#include "controlpanel/cache_file_create.h"
#include "platform/win32/file_api.h"

namespace zv {

HANDLE SystemAllocationFiles::Open(const std::u16string& path, CacheFile& image) {
  return image.Open(path.c_str(), true);
}

HANDLE SystemAllocationFiles::Create(const std::u16string& path) { return CreateCacheFile(path.c_str()); }

// The size is set by moving the file pointer there and ending the file at it, so the handle's
// pointer is left at the new end.
bool SystemAllocationFiles::SetSize(HANDLE file, std::uint64_t size) {
  LARGE_INTEGER position{};
  position.QuadPart = static_cast<LONGLONG>(size);
  // Both are tried, whatever the first gives.
  const bool moved = SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
  const bool ended = SetEndOfFile(file);
  return moved && ended;
}

bool SystemAllocationFiles::WriteDirectory(CacheFile& image, HANDLE file) { return image.WriteDirectory(file); }

void SystemAllocationFiles::Close(HANDLE file) { CloseHandle(file); }

bool SystemAllocationFiles::Delete(const std::u16string& path) {
  // A missing folder counts as deleted just like a missing file, so a job can delete first without
  // knowing whether anything is there.
  return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
}

void SystemAllocationFiles::DeleteWithFolder(const std::u16string& path) { DeleteCacheFileAndFolder(path.c_str()); }

std::uint32_t SystemAllocationFiles::SectorSize(const std::u16string& path) { return GetSectorSize(path.c_str()); }

}  // namespace zv
