// What a file HANDLE stands for.
#pragma once

#include "platform/win32/handle_table.h"
#include "platform/win32/share_access.h"

#include <cstdint>
#include <mutex>

namespace zv::win32 {

class FileObject : public KernelObject {
 public:
  ~FileObject() override;

  int fd = -1;
  DWORD access = 0;
  DWORD flagsAndAttributes = 0;
  bool unbuffered = false;  // FILE_FLAG_NO_BUFFERING: the caller promised sector-aligned transfers
  bool direct = false;      // O_DIRECT in effect
  std::uint32_t sectorSize = 512;
  ShareAccess share;

  std::mutex positionMutex;  // one transfer at a time per handle, as the file position is shared
  std::int64_t position = 0;
};

}  // namespace zv::win32
