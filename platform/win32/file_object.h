// What a file HANDLE stands for.
#pragma once

#include "platform/win32/handle_table.h"
#include "platform/win32/share_access.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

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
  // Direct writes whose buffer is out of step with the file offset within a block of this size go through
  // stepBuffer; 0 when the handle is not direct.
  std::uint32_t blockSize = 0;
  struct FreeBytes {
    void operator()(char* p) const { std::free(p); }
  };
  struct StepBuffer {
    std::unique_ptr<char, FreeBytes> data;
    std::size_t size = 0;
  };
  StepBuffer stepBuffer;  // for transfers at the file position, under positionMutex
  // For transfers at an offset, which may run at once: each takes one while it runs.
  std::mutex spareStepMutex;
  std::vector<StepBuffer> spareStepBuffers;
  ShareAccess share;

  std::mutex positionMutex;  // one transfer at a time per handle, as the file position is shared
  std::int64_t position = 0;
};

}  // namespace zv::win32
