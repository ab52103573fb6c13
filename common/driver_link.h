// CDriverLink: the user-mode end of the driver's control device. The device is opened once per process, on
// the first link, into one process-wide handle that every link and request object shares; a failed open is
// tried again by the next link.
#pragma once

#include <string>

#include "common/my_exception.h"
#include "platform/base/win_types.h"

namespace zv {

class CDriverLink {
 public:
  // Opens the device unless it is open; throws CMyException ("CDriverLink::LinkToDriver::CreateFile",
  // "\\.\ZENVAR", -1) when it cannot.
  void LinkToDriver();
  // The same open; whether the device is open afterwards. Never throws.
  bool TryLinkToDriver();
  // One request, linking first when needed; the bytes returned. A refused request throws CMyException
  // ("CDriverLink::DeviceIoControl::" and the code's name, "", the negated Win32 error).
  DWORD DeviceIoControl(ULONG code, const void* in, DWORD inSize, void* out, DWORD outSize);
};

// Whether a request failed because it did not reach the driver or got no answer (no daemon listens, or it
// went away or hung), rather than because the driver refused it.
bool DriverUnreachable(const CMyException& failure);

// The name a failed request's where-text gives its code: the protocol's name for the codes that have one
// there, else the code in decimal.
std::u16string ControlCodeName(ULONG code);

// Closes the process-wide handle, as if the process had just started. For tests.
void ResetDriverLinkForTests();

}  // namespace zv
