// Two hostfs volumes on temporary folders, "\Device\HostVolA" and "\Device\HostVolB", and small helpers for
// opening, reading and writing through the Zw calls and for looking at the folders directly.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/nt/create_file.h"
#include "platform/nt/file_requests.h"
#include "platform/nt/hostfs/hostfs.h"
#include "platform/nt/pool.h"
#include "testsupport/temp_dir.h"

namespace zvtest {

inline constexpr char16_t kVolumeA[] = u"\\Device\\HostVolA";
inline constexpr char16_t kVolumeB[] = u"\\Device\\HostVolB";

struct OpenResult {
  NTSTATUS status;
  HANDLE handle;
  ULONG_PTR information;
};

class HostFs : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Opens "\Device\HostVolA" + name (or any full name beginning with a backslash-device).
  OpenResult Open(const std::u16string& fullName, ACCESS_MASK access, ULONG share = FILE_SHARE_READ,
                  ULONG disposition = FILE_OPEN, ULONG options = FILE_SYNCHRONOUS_IO_NONALERT,
                  ULONG ioOptions = 0, PDEVICE_OBJECT hint = nullptr, HANDLE root = nullptr);
  // Opens or fails the test; the handle is closed at tear-down unless closed before.
  HANDLE MustOpen(const std::u16string& fullName, ACCESS_MASK access, ULONG disposition = FILE_OPEN,
                  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT, ULONG share = FILE_SHARE_READ);
  void CloseHandle(HANDLE handle);

  PFILE_OBJECT FileOf(HANDLE handle);  // referenced
  // A request of `major` on the handle's file object, sent to the top of its stack; `fill` sets up the rest.
  NTSTATUS Request(HANDLE handle, UCHAR major, const std::function<void(PIO_STACK_LOCATION)>& fill);
  PDEVICE_OBJECT VolumeDevice(const char16_t* realDevice);

  void WriteHostFile(const std::string& path, const std::string& bytes);
  std::string ReadHostFile(const std::string& path);
  bool HostFileExists(const std::string& path);

  std::unique_ptr<TempDir> dirA, dirB;
  std::vector<HANDLE> handles;
  std::unique_ptr<zvnt::PoolSnapshot> pool;
};

}  // namespace zvtest
