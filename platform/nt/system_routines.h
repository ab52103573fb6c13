// Routines a driver binds by name at run time, and the system's version. The model knows the routines it
// implements; a test can hide one to stand for an older system that lacks it.
#pragma once

#include <string>

#include "platform/nt/unicode_string.h"

// The address of the routine of that name, or nullptr when the system has none.
PVOID MmGetSystemRoutineAddress(PUNICODE_STRING name);
// The version the model stands for: 6.1.
BOOLEAN PsGetVersion(PULONG majorVersion, PULONG minorVersion, PULONG buildNumber, PUNICODE_STRING csdVersion);

namespace zvnt {

// While it lives, MmGetSystemRoutineAddress does not know `name`.
class ScopedHiddenSystemRoutine {
 public:
  explicit ScopedHiddenSystemRoutine(std::u16string name);
  ~ScopedHiddenSystemRoutine();
  ScopedHiddenSystemRoutine(const ScopedHiddenSystemRoutine&) = delete;
  ScopedHiddenSystemRoutine& operator=(const ScopedHiddenSystemRoutine&) = delete;

 private:
  std::u16string m_name;
};

}  // namespace zvnt
