#include "service/stat_system_services.h"

#include "common/driver_requests.h"
#include "common/null_dacl_security_attributes.h"
#include "platform/base/upcase.h"
#include "platform/base/utf.h"
#include "platform/host/process_image.h"
#include "platform/win32/file_api.h"
#include "platform/win32/sync_api.h"
#include "service/sqlite_exception.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

namespace zv {

StatMutexLock::StatMutexLock() {
  NullDaclSecurityAttributes security;
  m_mutex.Set(CreateMutexW(security.Get(), FALSE, STAT_MUTEX_NAME));
}

void StatMutexLock::Lock() {
  const DWORD result = WaitForSingleObject(m_mutex.Get(), WAIT_MS);
  if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED_0)
    throw CppSQLite3Exception(SQLITE_BUSY, "STAT_ZENVARO_MUTEX not taken");
}

void StatMutexLock::Unlock() { ReleaseMutex(m_mutex.Get()); }

bool SystemPathNames::GetLongPathName(std::string* path) {
  std::u16string wide = Utf8ToUtf16(*path);
  return GetLongPathName(&wide);
}

bool SystemPathNames::GetLongPathName(std::u16string* path) {
  return GetFileAttributesW(path->c_str()) != INVALID_FILE_ATTRIBUTES;
}

void SystemPathNames::MakeUpper(std::string* text) { *text = Utf16ToUtf8(Upcase(Utf8ToUtf16(*text))); }

void SystemPathNames::MakeUpper(std::u16string* text) { *text = Upcase(*text); }

bool DriverProcessNames::TryGetProcessName(ULONG processId, DioProcessName* reply) {
  ProcessNameRequest request;
  request.InRecord.ProcessId = processId;
  if (!request.TryTransact(DIO_NT_GETPROCESSNAME)) return false;
  *reply = request.OutRecord;
  return true;
}

bool DriverProcessNames::GetProcessModulePath(ULONG processId, std::string* path) {
  if (processId > static_cast<ULONG>(std::numeric_limits<pid_t>::max())) return false;
  ProcessImage image = ProcessImageOf(static_cast<pid_t>(processId));
  if (image.outcome != ImageOutcome::Found) return false;
  *path = std::move(image.path);
  return true;
}

}  // namespace zv
