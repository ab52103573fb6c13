// A private volume C: for cache-file jobs, the job runner, and a file port whose steps can be made to fail.
#pragma once

#include "common/cache_file.h"
#include "controlpanel/allocate_cache_file.h"
#include "controlpanel/allocation_files.h"
#include "common/sector_size.h"
#include "platform/win32/file_api.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace zvtest {

enum class FileStep { None, Open, Create, SetSize, WriteDirectory, Delete, SectorSize };

inline const char* StepName(FileStep step) {
  switch (step) {
    case FileStep::None: return "none";
    case FileStep::Open: return "open";
    case FileStep::Create: return "create";
    case FileStep::SetSize: return "set size";
    case FileStep::WriteDirectory: return "write directory";
    case FileStep::Delete: return "delete";
    case FileStep::SectorSize: return "sector size";
  }
  return "?";
}

// The real steps, one of which fails (or throws) at its nth call.
class FaultyFiles : public zv::SystemAllocationFiles {
 public:
  FileStep failing = FileStep::None;
  int nth = 1;
  bool throws = false;

  HANDLE Open(const std::u16string& path, zv::CacheFile& image) override {
    return Hit(FileStep::Open) ? nullptr : SystemAllocationFiles::Open(path, image);
  }
  HANDLE Create(const std::u16string& path) override {
    return Hit(FileStep::Create) ? INVALID_HANDLE_VALUE : SystemAllocationFiles::Create(path);
  }
  bool SetSize(HANDLE file, std::uint64_t size) override {
    return !Hit(FileStep::SetSize) && SystemAllocationFiles::SetSize(file, size);
  }
  bool WriteDirectory(zv::CacheFile& image, HANDLE file) override {
    return !Hit(FileStep::WriteDirectory) && SystemAllocationFiles::WriteDirectory(image, file);
  }
  bool Delete(const std::u16string& path) override {
    return !Hit(FileStep::Delete) && SystemAllocationFiles::Delete(path);
  }
  std::uint32_t SectorSize(const std::u16string& path) override {
    return Hit(FileStep::SectorSize) ? 0 : SystemAllocationFiles::SectorSize(path);
  }

 private:
  std::map<FileStep, int> m_calls;
  bool Hit(FileStep step) {
    if (step != failing || ++m_calls[step] != nth) return false;
    if (throws) throw std::runtime_error(StepName(step));
    return true;
  }
};

class AllocationWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "cache files are handed to root and the admin group: needs root";
    m_dir = m_root.AddVolume(u"\\Device\\HarddiskVolume1", u'C');
  }

  static constexpr const char16_t* kPath = u"C:\\ZENVARO\\00000001.001";
  std::string Folder() const { return m_dir + "/ZENVARO"; }
  std::string PosixPath() const { return Folder() + "/00000001.001"; }
  bool Exists() const { return ::access(PosixPath().c_str(), F_OK) == 0; }
  std::uint64_t SizeOnDisk() const {
    struct stat st {};
    return ::stat(PosixPath().c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  // Runs one job to its end on the given port.
  zv::AllocationRequest& Run(std::uint64_t size, std::uint32_t flags, zv::AllocationFiles& files) {
    m_request = std::make_unique<zv::AllocationRequest>(zv::AllocationJob{kPath, size, flags});
    zv::AllocateCacheFileThread(*m_request, files);
    return *m_request;
  }
  zv::AllocationRequest& Run(std::uint64_t size, std::uint32_t flags = 0) {
    zv::SystemAllocationFiles files;
    return Run(size, flags, files);
  }

  // The file's directory as a reader sees it; false when it cannot be read.
  bool Read(zv::CacheFile& image) const {
    HANDLE file = image.Open(kPath, false);
    if (!file) return false;
    CloseHandle(file);
    return true;
  }
  bool Write(zv::CacheFile& image) const {
    HANDLE file = CreateFileW(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING,
                              nullptr);
    const bool ok = file != INVALID_HANDLE_VALUE && image.WriteDirectory(file);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return ok;
  }

  void WriteFileInFolder() const { ::close(::open((Folder() + "/other").c_str(), O_CREAT | O_WRONLY, 0600)); }

  PrivateRoot m_root;
  std::string m_dir;
  std::unique_ptr<zv::AllocationRequest> m_request;
};

}  // namespace zvtest
