/*
 * Carries out the cache commands on the real machine by handing each step to the driver requests,
 * the cache-file functions, the eject code or the measures log. The class adds no state of its
 * own, so a handle from OpenCacheFile is the caller's to keep and to give to CloseCacheFile.
 * Driver failures come back as false or an empty optional.
 */
#include "controlpanel/cache_commands_system.h"

#include <algorithm>
#include <ctime>
#include <random>

#include "common/driver_requests.h"
#include "common/measures_log.h"
#include "controlpanel/cache_file_create.h"
#include "controlpanel/device_eject.h"
#include "platform/base/utf.h"
#include "platform/win32/module_api.h"
#include "platform/win32/shell_api.h"

namespace zv {

std::optional<DioVolumeList> DriverCacheCommandsSystem::QueryVolumes() {
  VolumeListRequest request;
  if (!request.TryQuery(DIO_NT_ENUM_VOLUMES_EX)) return std::nullopt;
  return request.OutRecord;
}

bool DriverCacheCommandsSystem::Signal(ULONG code) {
  // This request reports failure by throwing, unlike the Try calls of the others, so it is turned
  // into a bool here. Exceptions of unrelated types still pass through.
  try {
    SignalRequest().Signal(code);
    return true;
  } catch (const CMyException&) {
    return false;
  }
}

bool DriverCacheCommandsSystem::ToggleVolume(ULONGLONG volumeId) {
  ToggleVolumeRequest request;
  request.InRecord = volumeId;
  return request.TrySet(DIO_NT_TOGGLE_VOLUME);
}

HANDLE DriverCacheCommandsSystem::OpenCacheFile(const std::u16string& path, bool writable, CacheFile& file) {
  return file.Open(path.c_str(), writable);
}

bool DriverCacheCommandsSystem::WriteCacheDirectory(HANDLE handle, CacheFile& file) {
  return file.WriteDirectory(handle);
}

void DriverCacheCommandsSystem::CloseCacheFile(HANDLE handle) { CloseHandle(handle); }

void DriverCacheCommandsSystem::DeleteCacheFile(const std::u16string& path) { DeleteCacheFileAndFolder(path.c_str()); }

void DriverCacheCommandsSystem::StartCacheViewer(const std::u16string& cacheFilePath) {
  const std::string self = win32::ProgramFilePath();
  // Keeps the slash: "/opt/app/panel" gives "/opt/app/". Without a slash, npos + 1 wraps to 0 and
  // the folder is empty.
  const std::string folder = self.substr(0, self.rfind('/') + 1);
  win32::StartProgram({folder + "Stashlens", Utf16ToUtf8(cacheFilePath)});
}

EjectOutcome DriverCacheCommandsSystem::EjectDevice(const std::u16string& deviceName) {
  return EjectCacheDevice(deviceName);
}

void DriverCacheCommandsSystem::Shuffle(std::vector<std::u16string>& files) {
  // Seeded anew at each call, so the order does not follow from an earlier shuffle.
  std::mt19937 random{std::random_device{}()};
  std::shuffle(files.begin(), files.end(), random);
}

std::u16string DriverCacheCommandsSystem::LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The result goes into a local record; localtime would use a buffer shared between threads.
  localtime_r(&now, &local);
  char text[128] = {};
  std::strftime(text, sizeof text, "%A, %B %d, %Y %H:%M:%S", &local);
  return Utf8ToUtf16(text);
}

// The zv:: is needed: the bare name would find this method, which would then call itself without
// end.
void DriverCacheCommandsSystem::AppendMeasure(const std::u16string& entry) { zv::AppendMeasure(entry); }

}  // namespace zv
