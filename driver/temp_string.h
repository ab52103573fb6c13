// A temporary counted UTF-16 string whose header and buffer come in one piece from the "zvtb" list, freed when
// its owner goes out of scope.
#pragma once

#include "platform/nt/unicode_string.h"

class CNonPagedTempUniStringAutoClean {
 public:
  CNonPagedTempUniStringAutoClean() = default;
  ~CNonPagedTempUniStringAutoClean();
  CNonPagedTempUniStringAutoClean(const CNonPagedTempUniStringAutoClean&) = delete;
  CNonPagedTempUniStringAutoClean& operator=(const CNonPagedTempUniStringAutoClean&) = delete;

  // A string of `capacity` bytes and length 0; false (traced) when there is no memory.
  bool Allocate(USHORT capacity);
  PUNICODE_STRING String() const { return m_string; }

 private:
  void Release();
  PUNICODE_STRING m_string = nullptr;
};
