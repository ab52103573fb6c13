// One scored file, in memory only: what a cache build needs to find, check and copy it.
#pragma once

#include <cstdint>
#include <string>

namespace zv {

struct BestRecord {
  std::uint32_t StatId = 0;         // files.iid
  std::uint64_t FileId = 0;
  std::uint64_t LastWriteTime = 0;  // FILETIME
  std::uint32_t FileSize = 0;       // the build sets 0 for a file done or unusable
  std::uint32_t NameHash = 1;
  std::uint32_t Score = 0;          // low 32 bits of the score
  std::uint32_t LoadOrder = 0;
  std::uint32_t FolderId = 0;
  std::string Name;                 // UTF-8, within the folder
  char Drive = 0;                   // first character of the folder's path
};

}  // namespace zv
