/*
 * Sends requests to the driver through one process-wide handle, opened on first need.
 * DeviceIoControl asks OpenedDevice for the handle, links when there is none, and turns a refused
 * request into a CMyException that names the code. The mutex covers opening, fetching and closing
 * the handle but is not held while a request runs, so a slow request does not block others here.
 */
#include "common/driver_link.h"

#include <mutex>

#include "common/handle_holder.h"
#include "driver/control_codes.h"
#include "platform/base/utf.h"
#include "platform/win32/device_io.h"
#include "platform/win32/error_codes.h"

namespace zv {

namespace {

struct ProcessLink {
  std::mutex mutex;  // two threads may send their first requests at once
  HandleHolder device;
};

// Never destroyed: the handle stays open until the process ends, also for requests sent from destructors
// of other statics.
ProcessLink& TheLink() {
  static ProcessLink* link = new ProcessLink;
  return *link;
}

// Null stands for both kinds of invalid handle, so the caller has one value to test.
HANDLE OpenedDevice() {
  ProcessLink& link = TheLink();
  std::lock_guard lock(link.mutex);
  return link.device.IsValid() ? link.device.Get() : nullptr;
}

struct CodeName {
  ULONG Code;
  const char16_t* Name;
};

constexpr CodeName CODE_NAMES[] = {
    {DIO_NT_GET_CACHE_INFO, u"DIO_NT_GET_CACHE_INFO"},
    {DIO_NT_ENUM_VOLUMES, u"DIO_NT_ENUM_VOLUMES"},
    {DIO_NT_LOOKUP_CACHE, u"DIO_NT_LOOKUP_CACHE"},
    {DIO_NT_RESET_CACHE, u"DIO_NT_RESET_CACHE"},
    {DIO_NT_GET_STAT, u"DIO_NT_GET_STAT"},
    {DIO_NT_GET_JORNAL, u"DIO_NT_GET_JORNAL"},
    {DIO_NT_SET_PARAMS, u"DIO_NT_SET_PARAMS"},
    {DIO_NT_PRELOAD_FILE, u"DIO_NT_PRELOAD_FILE"},
    {DIO_NT_ENUM_VOLUMES_EX, u"DIO_NT_ENUM_VOLUMES_EX"},
};

}  // namespace

std::u16string ControlCodeName(ULONG code) {
  for (const CodeName& row : CODE_NAMES) {
    if (row.Code == code) return row.Name;
  }
  // The cast to LONG prints codes with the top bit set as negative numbers: 0x80000000 gives
  // "-2147483648".
  return Utf8ToUtf16(std::to_string(static_cast<LONG>(code)));
}

// A failed open carries this code whatever the Win32 error was, and DriverUnreachable recognizes
// it.
constexpr LONG kLinkFailed = -1;

void CDriverLink::LinkToDriver() {
  if (!TryLinkToDriver())
    throw CMyException(u"CDriverLink::LinkToDriver::CreateFile", ZENVAR_USER_PATH, kLinkFailed);
}

bool DriverUnreachable(const CMyException& failure) {
  const LONG code = failure.Code();
  return code == kLinkFailed || code == -LONG{ERROR_FILE_NOT_FOUND} || code == -LONG{ERROR_DEV_NOT_EXIST} ||
         code == -LONG{ERROR_SEM_TIMEOUT};
}

bool CDriverLink::TryLinkToDriver() {
  ProcessLink& link = TheLink();
  std::lock_guard lock(link.mutex);
  // Tested under the lock: a thread that waited here finds the device open. A second open would
  // make Set close a handle that another thread may be using.
  if (link.device.IsValid()) return true;
  link.device.Set(::CreateFileW(ZENVAR_USER_PATH, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
  // A failed open leaves an invalid handle in the holder, so the next call tries again.
  return link.device.IsValid();
}

DWORD CDriverLink::DeviceIoControl(ULONG code, const void* in, DWORD inSize, void* out, DWORD outSize) {
  HANDLE device = OpenedDevice();
  if (!device) {
    LinkToDriver();
    device = OpenedDevice();
  }
  DWORD bytesReturned = 0;
  if (!::DeviceIoControl(device, code, const_cast<void*>(in), inSize, out, outSize, &bytesReturned, nullptr)) {
    // Read before the exception's text is built, because calls made on the way could overwrite the
    // thread's last error.
    const DWORD error = GetLastError();
    throw CMyException(u"CDriverLink::DeviceIoControl::" + ControlCodeName(code), u"", static_cast<LONG>(error));
  }
  return bytesReturned;
}

void ResetDriverLinkForTests() {
  ProcessLink& link = TheLink();
  std::lock_guard lock(link.mutex);
  link.device.Close();
}

}  // namespace zv
