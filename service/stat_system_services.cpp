/*
 * Backs the statistics database's interfaces with calls to the platform, the driver and the data
 * folder. Failure takes two forms: a mutex that is not taken in time throws, while a path, process
 * or layout file that cannot be had gives false. Both event reports go through one helper that
 * names the SQLite error code in text.
 */
#include "service/stat_system_services.h"

#include "common/data_folder.h"
#include "common/driver_requests.h"
#include "common/null_dacl_security_attributes.h"
#include "common/text_file.h"
#include "common/wide_text_stream.h"
#include "platform/base/upcase.h"
#include "platform/base/utf.h"
#include "platform/host/process_image.h"
#include "platform/win32/file_api.h"
#include "platform/win32/nt_service.h"
#include "platform/win32/sync_api.h"
#include "service/service_messages.h"
#include "service/sqlite_exception.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

namespace zv {

StatMutexLock::StatMutexLock(DWORD waitMs) : m_waitMs(waitMs) {
  NullDaclSecurityAttributes security;
  // Created without an owner, so that each use goes through Lock; a failure here shows there, as a
  // wait that fails and throws.
  m_mutex.Set(CreateMutexW(security.Get(), FALSE, STAT_MUTEX_NAME));
}

void StatMutexLock::Lock() {
  const DWORD result = WaitForSingleObject(m_mutex.Get(), m_waitMs);
  // An abandoned mutex, one whose owner ended without releasing it, now belongs to this thread all
  // the same, so it counts as taken; throwing would leave it held.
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
  // pid_t is signed: an id such as 0x80000000 would turn negative in the cast below.
  if (processId > static_cast<ULONG>(std::numeric_limits<pid_t>::max())) return false;
  ProcessImage image = ProcessImageOf(static_cast<pid_t>(processId));
  if (image.outcome != ImageOutcome::Found) return false;
  *path = std::move(image.path);
  return true;
}

bool DataFolderLayoutFile::ReadLines(std::vector<std::u16string>* lines) {
  lines->clear();
  return ReadTextFileLines(DataFilePath(LAYOUT_FILE_NAME), *lines, TextEncoding::Utf16Le);
}

bool DataFolderLayoutFile::QueryFile(const std::u16string& path, LayoutFileInfo* info) {
  // Clearing bit 0x20 turns c (0x63) into C (0x43), so both cases of a letter pass. The length is
  // tested before path[1] and path[2] are read, and the test also refuses a bare root such as
  // "C:\".
  const char16_t letter = path.empty() ? u'\0' : static_cast<char16_t>(path[0] & ~0x20);
  if (path.size() <= 3 || letter < u'A' || letter > u'Z' || path[1] != u':' || path[2] != u'\\') return false;
  HandleHolder file;
  file.Set(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_NO_BUFFERING, nullptr));
  BY_HANDLE_FILE_INFORMATION information{};
  if (!file.IsValid() || !GetFileInformationByHandle(file.Get(), &information)) return false;
  // The high half is widened before the shift, since a 32-bit value cannot be shifted by 32: high
  // 1 and low 5 give 0x100000005.
  info->FileIndex = (ULONGLONG{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  info->LastWriteTime =
      (ULONGLONG{information.ftLastWriteTime.dwHighDateTime} << 32) | information.ftLastWriteTime.dwLowDateTime;
  info->FileSize = (ULONGLONG{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
  return true;
}

void ServiceStatEventLog::DatabaseReplaced(const std::string& path, int errorCode, const std::string& errorMessage) {
  Report(MSG_STAT_DATABASE_REPLACED, path, errorCode, errorMessage);
}

void ServiceStatEventLog::PagesKept(const std::string& path, int errorCode, const std::string& errorMessage) {
  Report(MSG_STAT_PAGES_KEPT, path, errorCode, errorMessage);
}

void ServiceStatEventLog::Report(DWORD id, const std::string& path, int errorCode, const std::string& errorMessage) {
  m_service.ReportEvent(EVENTLOG_WARNING_TYPE, id,
                        {Utf8ToUtf16(path), Utf8ToUtf16(CppSQLite3Exception::errorCodeAsString(errorCode)),
                         Utf8ToUtf16(errorMessage)});
}

}  // namespace zv
