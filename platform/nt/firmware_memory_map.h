// The firmware's memory map as the machine booted with it, before the system took its share: on Linux the folder
// /sys/firmware/memmap, one sub-folder per entry numbered from 0, each holding "start" and "end" (inclusive,
// hexadecimal with "0x") and "type" (a name such as "System RAM"). Tests point the reader at a folder of the same
// layout.
#pragma once

#include <string>
#include <vector>

#include "platform/nt/kernel_types.h"
#include "platform/base/ntstatus.h"

namespace zvnt {

// Entry types as the firmware numbers them; a name the reader does not know counts as reserved.
constexpr ULONG FIRMWARE_MEMORY_RAM = 1;
constexpr ULONG FIRMWARE_MEMORY_RESERVED = 2;

struct FirmwareMemoryEntry {
  ULONGLONG Base;
  ULONGLONG Length;
  ULONG Type;
};

// The entries in their numbered order. STATUS_OBJECT_PATH_NOT_FOUND when the folder is missing;
// STATUS_DATA_ERROR for a map that cannot be trusted: no entries, numbers not running from 0 without a gap, a
// missing or unreadable field, a number that is not hexadecimal, an end before its start, or overlapping entries.
NTSTATUS ReadFirmwareMemoryMap(const std::string& folder, std::vector<FirmwareMemoryEntry>& entries);

// "/sys/firmware/memmap" unless a test installed another folder.
std::string FirmwareMemoryMapFolder();

class ScopedFirmwareMemoryMapFolder {
 public:
  explicit ScopedFirmwareMemoryMapFolder(std::string folder);
  ~ScopedFirmwareMemoryMapFolder();
  ScopedFirmwareMemoryMapFolder(const ScopedFirmwareMemoryMapFolder&) = delete;
  ScopedFirmwareMemoryMapFolder& operator=(const ScopedFirmwareMemoryMapFolder&) = delete;

 private:
  std::string m_previous;
};

}  // namespace zvnt
