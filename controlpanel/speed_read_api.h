// The file calls of the read-speed check's readers, as Win32 names them, so that tests can hold a read in
// flight; the real one is the platform's.
#pragma once

#include "platform/win32/file_api.h"

#include <string>

namespace zv {

class SpeedReadApi {
 public:
  virtual ~SpeedReadApi() = default;
  // GENERIC_READ, sharing read, write and delete, OPEN_EXISTING, with `flags`.
  virtual HANDLE OpenFile(const std::u16string& path, DWORD flags) = 0;
  // An auto-reset event for overlapped reads; null when none can be had.
  virtual HANDLE CreateReadEvent() = 0;
  virtual BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes, DWORD* bytesRead, OVERLAPPED* overlapped) = 0;
  virtual DWORD GetLastError() = 0;
  virtual DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) = 0;
  virtual BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytes, BOOL wait) = 0;
  virtual BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped) = 0;
  virtual void CloseHandle(HANDLE handle) = 0;
};

class PlatformSpeedReadApi : public SpeedReadApi {
 public:
  HANDLE OpenFile(const std::u16string& path, DWORD flags) override;
  HANDLE CreateReadEvent() override;
  BOOL ReadFile(HANDLE file, void* buffer, DWORD bytes, DWORD* bytesRead, OVERLAPPED* overlapped) override;
  DWORD GetLastError() override;
  DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) override;
  BOOL GetOverlappedResult(HANDLE file, OVERLAPPED* overlapped, DWORD* bytes, BOOL wait) override;
  BOOL CancelIoEx(HANDLE file, OVERLAPPED* overlapped) override;
  void CloseHandle(HANDLE handle) override;
};

// Reads the first `bytes` of the file at `path` into `buffer` through an overlapped read on `event` and returns
// how many came; 0 when the file does not open, the read fails or it does not finish within `timeoutMs`. A
// read that does not finish in time is cancelled and waited for, so the buffer is free when this returns.
DWORD ReadFileHead(SpeedReadApi& api, const std::u16string& path, DWORD flags, void* buffer, DWORD bytes,
                   HANDLE event, DWORD timeoutMs);

}  // namespace zv
