// A private volume C: for cache-file jobs, and the job runner.
#pragma once

#include "common/cache_file.h"
#include "controlpanel/allocate_cache_file.h"
#include "controlpanel/allocation_files.h"
#include "controlpanel/tests/faulty_files.h"
#include "common/sector_size.h"
#include "platform/win32/file_api.h"
#include "testsupport/private_root.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace zvtest {

// Fixture state for tests that run real allocation jobs. m_dir is the POSIX directory behind C:,
// so a test can act on kPath through the Windows-style calls and check the outcome with plain stat
// and access.
class AllocationWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping inside SetUp also keeps the test body from running, so nothing later meets an empty
    // m_dir.
    if (::geteuid() != 0) GTEST_SKIP() << "cache files are handed to root and the admin group: needs root";
    m_dir = m_root.AddVolume(u"\\Device\\HarddiskVolume1", u'C');
  }

  static constexpr const char16_t* kPath = u"C:\\ZENVARO\\00000001.001";
  std::string Folder() const { return m_dir + "/ZENVARO"; }
  std::string PosixPath() const { return Folder() + "/00000001.001"; }
  bool Exists() const { return ::access(PosixPath().c_str(), F_OK) == 0; }
  // A missing file and an empty one both give 0; Exists tells them apart.
  std::uint64_t SizeOnDisk() const {
    struct stat st {};
    return ::stat(PosixPath().c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }

  // Runs one job to its end on the given port.
  zv::AllocationRequest& Run(std::uint64_t size, std::uint32_t flags, zv::AllocationFiles& files) {
    // The fixture owns the request and each run replaces it, so a reference returned by an earlier
    // Run dangles after the next one.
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
    // OPEN_EXISTING makes this fail, rather than create a file, when no job has left one.
    HANDLE file = CreateFileW(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_NO_BUFFERING,
                              nullptr);
    const bool ok = file != INVALID_HANDLE_VALUE && image.WriteDirectory(file);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    return ok;
  }

  // The folder must already exist, since O_CREAT makes the file but not its directory.
  void WriteFileInFolder() const { ::close(::open((Folder() + "/other").c_str(), O_CREAT | O_WRONLY, 0600)); }

  PrivateRoot m_root;
  std::string m_dir;
  std::unique_ptr<zv::AllocationRequest> m_request;
};

}  // namespace zvtest
