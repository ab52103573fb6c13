// The file steps of one cache-file job, behind one port so that each step can be made to fail in tests.
#pragma once

#include "common/cache_file.h"
#include "platform/base/win_types.h"
#include "platform/win32/handle_table.h"

#include <cstdint>
#include <string>

namespace zv {

class AllocationFiles {
 public:
  virtual ~AllocationFiles() = default;
  // An existing cache file opened writable with its directory read into the image; null when there is none
  // or it cannot be read.
  virtual HANDLE Open(const std::u16string& path, CacheFile& image) = 0;
  // A new file under the cache-file trust rule, its folder made when missing; INVALID_HANDLE_VALUE on failure.
  virtual HANDLE Create(const std::u16string& path) = 0;
  virtual bool SetSize(HANDLE file, std::uint64_t size) = 0;
  virtual bool WriteDirectory(CacheFile& image, HANDLE file) = 0;
  virtual void Close(HANDLE file) = 0;
  // Deleting a file that is not there is no failure.
  virtual bool Delete(const std::u16string& path) = 0;
  // Deletes the file, then its folder when that is empty.
  virtual void DeleteWithFolder(const std::u16string& path) = 0;
  virtual std::uint32_t SectorSize(const std::u16string& path) = 0;
};

// The steps on the real files.
class SystemAllocationFiles : public AllocationFiles {
 public:
  HANDLE Open(const std::u16string& path, CacheFile& image) override;
  HANDLE Create(const std::u16string& path) override;
  bool SetSize(HANDLE file, std::uint64_t size) override;
  bool WriteDirectory(CacheFile& image, HANDLE file) override;
  void Close(HANDLE file) override;
  bool Delete(const std::u16string& path) override;
  void DeleteWithFolder(const std::u16string& path) override;
  std::uint32_t SectorSize(const std::u16string& path) override;
};

}  // namespace zv
