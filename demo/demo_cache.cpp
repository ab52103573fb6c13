/*
 * Builds a cache file for demonstration and fills it with the files of a source drive.
 * DemoCachePath derives the file's place from the driver's registry settings, and MakeDemoCache
 * creates and sizes the file, restricts its owners, adds the source files through CCacheDevice and
 * counts those it can find again. Drive letters are turned into host directories through the
 * volume map. Failures handled here return -1 with a message in error, while 0 means that no file
 * was cached.
 */
#include "demo/demo_cache.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "common/cache_file_format.h"
#include "demo/driver_cache_path.h"
#include "platform/base/upcase.h"
#include "platform/base/utf.h"
#include "platform/base/zenvaro_root.h"
#include "platform/host/volume_map.h"
#include "platform/win32/file_api.h"
#include "platform/win32/registry_api.h"
#include "service/cache_device.h"

namespace zv {
namespace {

constexpr char16_t kParameters[] = u"SYSTEM\\CurrentControlSet\\Services\\Zenvar\\Parameters";
// Used when the registry has no index or holds 0.
constexpr DWORD kDemoCacheFileIndex = 1;

// A missing value, another type or a wrong size all read as 0, so callers cannot tell them from a
// stored 0.
DWORD ReadDword(HKEY key, const char16_t* name) {
  DWORD value = 0;
  DWORD size = sizeof value;
  DWORD type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      type != REG_DWORD || size != sizeof value)
    return 0;
  return value;
}

std::string DirectoryOf(char16_t letter, std::string* error) {
  std::optional<VolumeMap> map = VolumeMap::Load(error);
  const VolumeMapEntry* entry = map ? map->FindByLetter(letter) : nullptr;
  if (entry == nullptr) {
    // When the map itself did not load, error was already handed to Load, so its message is not
    // overwritten.
    if (map) {
      *error = "the volume map " + VolumeMap::ConfigPath() + " (" + ZenvaroRootNote() + ") names no drive " +
               Utf16ToUtf8(std::u16string(1, letter)) + ":";
    }
    return {};
  }
  return entry->directory;
}

}  // namespace

std::u16string DemoCachePath(char16_t cacheLetter, std::string* error) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kParameters, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    *error = "cannot open the driver's settings in the registry";
    return {};
  }
  DWORD index = ReadDword(key, u"CacheFileIndex");
  const DWORD suffix = ReadDword(key, u"CacheFileSuffix");
  if (index == 0) {
    index = kDemoCacheFileIndex;
    // Stored back so that whoever reads the setting later derives the same path as this function.
    RegSetValueExW(key, u"CacheFileIndex", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&index), sizeof index);
  }
  RegCloseKey(key);
  return std::u16string(1, cacheLetter) + u":" + DriverCachePath(index, suffix);
}

int MakeDemoCache(const DemoCache& demo, std::string* error) {
  const std::string cacheDirectory = DirectoryOf(demo.CacheLetter, error);
  const std::string sourceDirectory = DirectoryOf(demo.SourceLetter, error);
  if (cacheDirectory.empty() || sourceDirectory.empty()) return -1;
  const std::u16string path = DemoCachePath(demo.CacheLetter, error);
  if (path.empty()) return -1;

  // Only a folder and a file that no one but root may change hold a cache the driver loads.
  const std::string folder = cacheDirectory + "/ZENVARO";
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  // CREATE_ALWAYS empties an existing file, so each run starts afresh. Share mode 0 keeps other
  // opens out until the handle is closed.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  LARGE_INTEGER size{};
  size.QuadPart = static_cast<LONGLONG>(demo.SizeBytes);
  // SetEndOfFile cuts or extends the file at the current position, so the pointer has to be moved
  // first.
  const bool sized = file != INVALID_HANDLE_VALUE && SetFilePointerEx(file, size, nullptr, FILE_BEGIN) &&
                     SetEndOfFile(file);
  // The cache file holds copies of files that not every user may read.
  const bool kept = sized && win32::GiveToCacheFileOwners(file);
  // Closed before OpenCacheFile, which opens the same path again and would meet the exclusive
  // handle.
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  // Tested before kept, which is also false when sizing failed and would give the wrong message.
  if (!sized) {
    *error = "cannot make the cache file " + Utf16ToUtf8(path);
    return -1;
  }
  if (!kept) {
    *error = "cannot keep the cache file " + Utf16ToUtf8(path) + " to root and the admin group";
    return -1;
  }

  const std::u16string drive = std::u16string(1, demo.SourceLetter) + u":";
  // Joins drive and record name, as in D: and \docs\a.txt. The lambda holds drive by reference, so
  // drive is declared first and outlives the device.
  CCacheDevice device([&](const BestRecord& r) { return drive + Utf8ToUtf16(r.Name); });
  if (!device.OpenCacheFile(path)) {
    *error = "cannot open the cache file " + Utf16ToUtf8(path) + " as a cache";
    return -1;
  }
  std::vector<BestRecord> taken;
  std::uint32_t statId = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(sourceDirectory)) {
    // Skips empty files and those above 200 MiB, which also makes the 32-bit size below lossless.
    if (!item.is_regular_file() || item.file_size() == 0 || item.file_size() > (200u << 20)) continue;
    std::string name = "/" + std::filesystem::relative(item.path(), sourceDirectory).string();
    for (char& c : name) c = c == '/' ? '\\' : c;
    BestRecord record;
    // Ids start at 1, and a file that is refused below still uses one up.
    record.StatId = ++statId;
    record.Name = name;
    record.Drive = static_cast<char>(demo.SourceLetter);
    record.FileSize = static_cast<std::uint32_t>(item.file_size());
    // The hash is taken over the uppercased name, so spellings that differ only in case hash
    // alike; record.Name keeps its case.
    const std::u16string inVolume = Upcase(Utf8ToUtf16(name));
    record.NameHash = ComputeNameHash(inVolume.data(), inVolume.size());
    // The order matters: a file whose identity cannot be refreshed is not offered to the cache.
    if (!device.RefreshFileIdentity(record) || !device.AddCachedFile(record)) continue;
    if (record.FileSize != 0) taken.push_back(record);
  }
  // Copies end after their adds return: a file counts once the directory that names it is written.
  if (!device.FlushDirectory()) {
    *error = "cannot write the directory of " + Utf16ToUtf8(path);
    return -1;
  }
  // Counts what the cache finds after the flush, so the result can be lower than the number of
  // files accepted.
  int cached = 0;
  for (BestRecord& record : taken)
    if (device.FindCachedFile(record) >= 0) ++cached;
  device.CloseCacheFile();
  return cached;
}

}  // namespace zv
