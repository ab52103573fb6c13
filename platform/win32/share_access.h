// Share modes of the files this process has open, checked as Windows checks them. Opens through the
// driver's FUSE views are checked by the driver itself.
#pragma once

#include "platform/base/win_types.h"

#include <sys/types.h>

namespace zv::win32 {

class ShareAccess {
 public:
  // Records the open, or returns false when it conflicts with an open already recorded for the file.
  bool Acquire(dev_t dev, ino_t ino, DWORD access, DWORD share);
  void Release();
  ~ShareAccess() { Release(); }

 private:
  bool m_held = false;
  dev_t m_dev = 0;
  ino_t m_ino = 0;
  DWORD m_access = 0;
  DWORD m_share = 0;
};

}  // namespace zv::win32
