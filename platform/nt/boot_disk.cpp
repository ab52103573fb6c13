/*
 * Answers where the boot and system partitions start, either with an answer installed for the
 * lifetime of a ScopedBootDiskInformation or, without one, from the device number of the root
 * directory. The installed answer is a single slot shared by the whole process behind a lock. The
 * query copies it out and releases the lock before it reads any file.
 */
#include "platform/nt/boot_disk.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/nt/irql.h"

namespace {

struct Answer {
  NTSTATUS Status;
  LONGLONG BootOffset;
  LONGLONG SystemOffset;
};

std::mutex g_lock;
std::optional<Answer> g_installed;

std::optional<LONGLONG> RootPartitionOffset() {
  struct stat root {};
  if (stat("/", &root) != 0) return std::nullopt;
  const std::string path = "/sys/dev/block/" + std::to_string(major(root.st_dev)) + ":" +
                           std::to_string(minor(root.st_dev)) + "/start";
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr) return std::nullopt;
  unsigned long long sectors = 0;
  const bool read = std::fscanf(file, "%llu", &sectors) == 1;
  std::fclose(file);
  // The bound keeps the product within LONGLONG: a start of 2048 sectors gives 2048 * 512 =
  // 1048576 bytes, while a count above LLONG_MAX / 512 is refused before it can overflow.
  if (!read || sectors > static_cast<unsigned long long>(LLONG_MAX / 512)) return std::nullopt;
  return static_cast<LONGLONG>(sectors * 512);
}

}  // namespace

NTSTATUS IoGetBootDiskInformation(PBOOTDISK_INFORMATION information, ULONG size) {
  PAGED_CODE();
  if (information == nullptr || size < sizeof(BOOTDISK_INFORMATION)) return STATUS_INVALID_PARAMETER;
  std::optional<Answer> answer;
  {
    std::lock_guard<std::mutex> g(g_lock);
    answer = g_installed;
  }
  if (!answer) {
    const std::optional<LONGLONG> offset = RootPartitionOffset();
    answer = offset ? Answer{STATUS_SUCCESS, *offset, *offset} : Answer{STATUS_UNSUCCESSFUL, 0, 0};
  }
  // On failure the caller's record stays as it was.
  if (!NT_SUCCESS(answer->Status)) return answer->Status;
  *information = BOOTDISK_INFORMATION{answer->BootOffset, answer->SystemOffset, 0, 0};
  return STATUS_SUCCESS;
}

namespace zvnt {

ScopedBootDiskInformation::ScopedBootDiskInformation(NTSTATUS status, LONGLONG bootPartitionOffset,
                                                     LONGLONG systemPartitionOffset) {
  std::lock_guard<std::mutex> g(g_lock);
  g_installed = Answer{status, bootPartitionOffset, systemPartitionOffset};
}

ScopedBootDiskInformation::~ScopedBootDiskInformation() {
  std::lock_guard<std::mutex> g(g_lock);
  g_installed.reset();
}

}  // namespace zvnt
