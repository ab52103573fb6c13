// Process-wide table of kernel-object handles. A HANDLE is a small number, never an address, so a stale or
// forged handle is refused rather than followed.
#pragma once

#include "platform/base/win_types.h"

#include <memory>

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t(0));

namespace zv::win32 {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);

template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}

}  // namespace zv::win32

BOOL CloseHandle(HANDLE handle);
