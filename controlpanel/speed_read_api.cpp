/*
 * Forwards the file calls to the platform and builds a time-limited read of a file's head on them.
 * ReadFileHead opens the file, starts one overlapped read, waits for it on the caller's event if
 * it is pending, and closes the file on the way out; the event remains the caller's to close.
 */
#include "controlpanel/speed_read_api.h"

#include "platform/win32/sync_api.h"

namespace zv {

HANDLE PlatformSpeedReadApi::OpenFile(const std::u16string& path, DWORD flags) {
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
}

HANDLE PlatformSpeedReadApi::CreateReadEvent() { return ::CreateEventW(nullptr, FALSE, FALSE, nullptr); }

BOOL PlatformSpeedReadApi::ReadFile(HANDLE file, void* buffer, DWORD bytes, DWORD* bytesRead,
                                    OVERLAPPED* overlapped) {
  return ::ReadFile(file, buffer, bytes, bytesRead, overlapped);
}

DWORD PlatformSpeedReadApi::GetLastError() { return ::GetLastError(); }

DWORD PlatformSpeedReadApi::WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return ::WaitForSingleObject(handle, milliseconds);
}

BOOL PlatformSpeedReadApi::GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytes, BOOL wait) {
  return ::GetOverlappedResult(file, overlapped, bytes, wait);
}

BOOL PlatformSpeedReadApi::CancelIoEx(HANDLE file, OVERLAPPED* overlapped) { return ::CancelIoEx(file, overlapped); }

void PlatformSpeedReadApi::CloseHandle(HANDLE handle) { ::CloseHandle(handle); }

DWORD ReadFileHead(SpeedReadApi& api, const std::u16string& path, DWORD flags, void* buffer, DWORD bytes,
                   HANDLE event, DWORD timeoutMs) {
  const HANDLE file = api.OpenFile(path, flags | FILE_FLAG_OVERLAPPED);
  if (file == INVALID_HANDLE_VALUE) return 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD done = 0;
  // A true return means the read finished at once and done already holds the count;
  // ERROR_IO_PENDING means it is in flight, and any other error ends with 0.
  if (!api.ReadFile(file, buffer, bytes, &done, &overlapped)) {
    done = 0;
    if (api.GetLastError() == ERROR_IO_PENDING) {
      if (api.WaitForSingleObject(event, timeoutMs) == WAIT_OBJECT_0) {
        if (!api.GetOverlappedResult(file, &overlapped, &done, FALSE)) done = 0;
      } else {
        // Too slow: the read must not go on filling the buffer once the caller reuses or frees it.
        api.CancelIoEx(file, &overlapped);
        // The OVERLAPPED is on this stack frame, so the wait must last until the cancelled read
        // has ended; bytes that arrive late are not counted.
        DWORD late = 0;
        api.GetOverlappedResult(file, &overlapped, &late, TRUE);
      }
    }
  }
  api.CloseHandle(file);
  return done;
}

}  // namespace zv
