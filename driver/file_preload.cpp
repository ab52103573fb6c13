/*
 * Opens a file under the caller's identity, reads it in order into one buffer that each read
 * overwrites, and drops the data. The steps build on each other: the open handle gives the
 * volume's sector size, that sets the read length, and a read shorter than that length ends the
 * loop.
 */
#include "driver/file_preload.h"

#include <string>

#include "driver/driver_pool.h"
#include "driver/trace_channel.h"
#include "platform/base/file_attribute_flags.h"
#include "platform/nt/create_file.h"
#include "platform/nt/file_requests.h"
#include "platform/nt/requestor.h"

namespace {

constexpr ULONG PRELOAD_CHUNK = 256 * 1024;

}  // namespace

void PreloadFileOnce(std::u16string_view ntName, const zv::CallerIdentity& caller) {
  // The file system sees the caller, not the driver, as the one who opens the file, and lets it open only what
  // the caller itself may read.
  zvnt::RequestorScope scope(caller);
  // The copy supplies what the view cannot promise: writable characters for UNICODE_STRING and a
  // terminating zero for the %ws traces.
  std::u16string name(ntName);
  UNICODE_STRING text{static_cast<USHORT>(name.size() * sizeof(WCHAR)),
                      static_cast<USHORT>(name.size() * sizeof(WCHAR)), name.data()};
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
  HANDLE file = nullptr;
  IO_STATUS_BLOCK iosb{};
  NTSTATUS status = IoCreateFileSpecifyDeviceObjectHint(
      &file, FILE_READ_DATA | SYNCHRONIZE, &attributes, &iosb, nullptr, FILE_ATTRIBUTE_OFFLINE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, FILE_OPEN,
      FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0, CreateFileTypeNone, nullptr,
      IO_FORCE_ACCESS_CHECK | IO_IGNORE_SHARE_ACCESS_CHECK, nullptr);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_WARNING, "DIO_NT_PRELOAD_FILE: Open file failed %ws\n", name.c_str());
    return;
  }
  FILE_FS_SIZE_INFORMATION size{};
  status = ZwQueryVolumeInformationFile(file, &iosb, &size, sizeof size, FileFsSizeInformation);
  if (!NT_SUCCESS(status) || size.BytesPerSector == 0) {
    etrace.Write(TRACE_WARNING, "DIO_NT_PRELOAD_FILE: Volume information failed %ws\n", name.c_str());
    ZwClose(file);
    return;
  }
  // Rounds the chunk up to whole sectors: 512-byte sectors keep 262,144, while 520-byte ones give
  // 505 * 520 = 262,600. The zero test above protects the division.
  const ULONG length = (PRELOAD_CHUNK + size.BytesPerSector - 1) / size.BytesPerSector * size.BytesPerSector;
  PVOID buffer = ZvAllocatePool(length, true);
  if (buffer == nullptr) {
    etrace.Write(TRACE_WARNING, "DIO_NT_PRELOAD_FILE: Allocate buffer failed\n");
    ZwClose(file);
    return;
  }
  ULONGLONG total = 0;
  for (;;) {
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(total);
    iosb = {};
    status = ZwReadFile(file, nullptr, nullptr, nullptr, &iosb, buffer, length, &offset, nullptr);
    // A failed read counts as zero bytes, so end of file and errors both end the loop. With
    // 262,144-byte reads, a 600,000-byte file ends on a third read of 75,712; one of exactly
    // 524,288 needs a third read that returns nothing.
    const ULONG read = NT_SUCCESS(status) ? static_cast<ULONG>(iosb.Information) : 0;
    total += read;
    if (read < length) break;
  }
  etrace.Write(TRACE_INFORMATION, "DIO_NT_PRELOAD_FILE: Read %lu bytes of the file %ws\n", static_cast<ULONG>(total), name.c_str());
  ZvFreePool(buffer);
  ZwClose(file);
}
