// hostfs volumes on temporary folders, mounted while the driver watches, and opens through the filters above
// them. Everything it opened and mounted goes with it.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/nt/create_file.h"
#include "platform/nt/file_requests.h"
#include "testsupport/temp_dir.h"

namespace zv::test {

struct OpenResult {
  NTSTATUS status;
  HANDLE handle;
  ULONG_PTR information;  // FILE_OPENED, FILE_CREATED, ...
};

struct OpenRequest {
  ACCESS_MASK access = GENERIC_READ;
  ULONG share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  ULONG disposition = FILE_OPEN;
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT;
  ULONG attributes = 0;
  HANDLE root = nullptr;
};

class HostVolumes {
 public:
  HostVolumes();  // loads hostfs
  ~HostVolumes();
  HostVolumes(const HostVolumes&) = delete;
  HostVolumes& operator=(const HostVolumes&) = delete;

  // Mounts a new temporary folder as `device` ("\Device\...").
  NTSTATUS Mount(const std::u16string& device, ULONG characteristics = 0);
  NTSTATUS Dismount(const std::u16string& device);
  const std::string& Folder(const std::u16string& device) const;
  // The file system's volume device of `device` (the filters sit above it); nullptr when not mounted.
  PDEVICE_OBJECT VolumeDevice(const std::u16string& device);

  // Opens `fullName` ("\Device\X\path", or a path relative to request.root); the handle is closed with the
  // volumes unless closed before.
  OpenResult Open(const std::u16string& fullName, const OpenRequest& request = {});
  void Close(HANDLE handle);
  PFILE_OBJECT FileOf(HANDLE handle);  // not referenced: valid while the handle is open

  void WriteHostFile(const std::u16string& device, const std::string& path, const std::string& bytes);

 private:
  std::map<std::u16string, std::unique_ptr<zvtest::TempDir>> m_folders;
  std::vector<HANDLE> m_handles;
};

}  // namespace zv::test
