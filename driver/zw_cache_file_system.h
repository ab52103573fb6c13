// The cache volume's file system calls made with the kernel's own file requests (IoCreateFileSpecifyDeviceObjectHint,
// ZwReadFile, ZwWriteFile, ZwQueryInformationFile, ZwSetInformationFile) on whatever disk file system holds
// the cache volume.
#pragma once

#include "driver/cache_file_system.h"

class CZwCacheFileSystem : public CCacheFileSystem {
 public:
  NTSTATUS CreateFile(CacheOpenKind kind, std::u16string_view path, PDEVICE_OBJECT deviceHint,
                      PHANDLE handle) override;
  NTSTATUS ReadFile(HANDLE file, LONGLONG offset, PVOID buffer, ULONG length, ULONG* transferred) override;
  NTSTATUS WriteFile(HANDLE file, LONGLONG offset, const void* buffer, ULONG length,
                     ULONG* transferred) override;
  NTSTATUS QueryBasicInformation(HANDLE file, CacheFileBasicInfo* info) override;
  NTSTATUS SetBasicInformation(HANDLE file, const CacheFileBasicInfo& info) override;
  NTSTATUS QueryEndOfFile(HANDLE file, LONGLONG* endOfFile) override;
  NTSTATUS Rename(HANDLE file, std::u16string_view target) override;
  NTSTATUS QueryIdentity(HANDLE file, ULONGLONG* fileId, LONGLONG* changeTime) override;
  NTSTATUS QueryWriters(HANDLE file, std::u16string_view folder, CacheFileWriters* writers) override;
};
