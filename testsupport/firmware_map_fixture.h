// Firmware memory maps laid out as /sys/firmware/memmap, for tests.
#pragma once

#include <string>
#include <vector>

#include "platform/base/win_types.h"

namespace zvtest {

struct FirmwareMapLine {
  ULONGLONG start;
  ULONGLONG end;  // inclusive
  std::string type;
};

// Writes one numbered sub-folder per line into `folder` (made if missing).
void WriteFirmwareMap(const std::string& folder, const std::vector<FirmwareMapLine>& lines);
// Replaces one file's text.
void WriteFile(const std::string& path, const std::string& text);

}  // namespace zvtest
