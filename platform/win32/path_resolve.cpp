#include "platform/win32/path_resolve.h"

#include "platform/base/ascii_case.h"
#include "platform/base/path_below_root.h"
#include "platform/base/utf.h"
#include "platform/host/mount_info.h"
#include "platform/host/volume_map.h"
#include "platform/base/upcase.h"
#include "platform/win32/error_codes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>

namespace zv::win32 {

namespace {

constexpr std::u16string_view kLongPrefix = u"\\\\?\\";
constexpr std::u16string_view kGlobalRoot = u"\\\\?\\GLOBALROOT";
constexpr std::u16string_view kDevicePrefix = u"\\Device\\";

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }


// Code written for Windows joins with backslashes, also onto POSIX paths such as the program's own folder.
std::u16string WithSlashes(std::u16string_view path) {
  std::u16string out(path);
  for (auto& c : out)
    if (c == u'\\') c = u'/';
  return out;
}

bool IsDrivePath(std::u16string_view p) {
  return p.size() >= 2 && p[1] == u':' && AsciiUpper(p[0]) >= u'A' && AsciiUpper(p[0]) <= u'Z';
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of a folder that equals the name without regard to case (the smallest when several do).
std::optional<std::string> EntryNoCase(const std::string& folder, const std::string& name) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  const std::u16string wanted = Upcase(Utf8ToUtf16(name));
  std::optional<std::string> found;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string candidate = entry->d_name;
    if (Upcase(Utf8ToUtf16(candidate)) == wanted && (!found || candidate < *found)) found = candidate;
  }
  ::closedir(dir);
  return found;
}

// Names on a volume are not case-sensitive, and the driver records them in upper case: a component that does
// not exist as written takes the folder's entry that equals it without regard to case. What exists nowhere
// stays as written, so a new file gets the caller's case.
std::string WithCaseOfVolume(const std::string& root, const std::string& relative) {
  if (relative.empty() || Exists(root + relative)) return root + relative;
  std::string resolved = root;
  for (size_t pos = 0; pos < relative.size();) {  // relative is "/a/b/..."
    size_t next = relative.find('/', pos + 1);
    if (next == std::string::npos) next = relative.size();
    const std::string name = relative.substr(pos + 1, next - pos - 1);
    if (!Exists(resolved + "/" + name)) {
      const std::optional<std::string> entry = EntryNoCase(resolved, name);
      if (!entry) return resolved + relative.substr(pos);
      resolved += "/" + *entry;
    } else {
      resolved += "/" + name;
    }
    pos = next;
  }
  return resolved;
}

std::optional<std::string> UnderVolume(const VolumeMapEntry* volume, std::u16string_view rest, DWORD* error,
                                       std::size_t* rootLength) {
  if (!volume) {
    *error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  auto relative = PathBelowRoot(rest);
  if (!relative) {
    *error = ERROR_INVALID_NAME;
    return std::nullopt;
  }
  const std::string root = VolumeAccessPath(*volume);
  *rootLength = root.size();
  return WithCaseOfVolume(root, *relative);
}

}  // namespace

std::optional<std::string> ResolvePath(std::u16string_view path, DWORD* error, std::size_t* volumeRootLength) {
  DWORD ignored = 0;
  if (!error) error = &ignored;
  std::size_t noRoot = 0;
  std::size_t& rootLength = volumeRootLength ? *volumeRootLength : noRoot;
  rootLength = 0;
  if (path.empty() || path.find(u'\0') != std::u16string_view::npos) {
    *error = path.empty() ? ERROR_PATH_NOT_FOUND : ERROR_INVALID_NAME;
    return std::nullopt;
  }
  if (path[0] == u'/') return Utf16ToUtf8(WithSlashes(path));  // a POSIX path, joined to by Windows-style code

  const bool globalRoot = StartsWithNoCase(path, kGlobalRoot) &&
                          (path.size() == kGlobalRoot.size() || IsSeparator(path[kGlobalRoot.size()]));
  if (globalRoot) {
    const std::u16string_view device = path.substr(kGlobalRoot.size());
    if (!StartsWithNoCase(device, kDevicePrefix)) {
      *error = ERROR_PATH_NOT_FOUND;
      return std::nullopt;
    }
    size_t end = kDevicePrefix.size();
    while (end < device.size() && !IsSeparator(device[end])) ++end;
    std::string mapError;
    auto map = VolumeMap::Load(&mapError);
    if (!map) {
      *error = ERROR_PATH_NOT_FOUND;
      return std::nullopt;
    }
    return UnderVolume(map->FindByDevice(device.substr(0, end)), device.substr(end), error, &rootLength);
  }

  std::u16string_view p = path;
  if (StartsWithNoCase(p, kLongPrefix) && IsDrivePath(p.substr(kLongPrefix.size()))) p.remove_prefix(kLongPrefix.size());
  if (IsDrivePath(p)) {
    if (p.size() > 2 && !IsSeparator(p[2])) {  // "C:file" is relative to a per-drive directory we do not keep
      *error = ERROR_INVALID_NAME;
      return std::nullopt;
    }
    auto map = VolumeMap::Load();
    if (!map) {
      *error = ERROR_PATH_NOT_FOUND;
      return std::nullopt;
    }
    return UnderVolume(map->FindByLetter(p[0]), p.substr(2), error, &rootLength);
  }
  if (IsSeparator(p[0])) {  // UNC, "\\.\" devices and rooted paths without a drive are not reachable here
    *error = ERROR_PATH_NOT_FOUND;
    return std::nullopt;
  }
  // A relative path: relative to the working directory, with either separator.
  return Utf16ToUtf8(WithSlashes(p));
}

std::optional<std::u16string> DrivePathOf(std::string_view path, const VolumeMap& map) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  const VolumeMapEntry* holder = nullptr;
  const std::string* holderRoot = nullptr;
  for (const VolumeMapEntry& volume : map.Entries()) {
    if (volume.letter == 0) continue;
    for (const std::string* root : {&volume.view, &volume.directory}) {
      if (root->empty() || !PathIsAtOrBelow(normal, *root) || (holder && root->size() <= holderRoot->size()))
        continue;
      holder = &volume;
      holderRoot = root;
    }
  }
  if (!holder) return std::nullopt;
  std::u16string drive{holder->letter, u':'};
  std::u16string rest = Utf8ToUtf16(std::string_view(normal).substr(std::min(normal.size(), holderRoot->size())));
  for (auto& c : rest)
    if (c == u'/') c = u'\\';
  if (rest.empty() || rest[0] != u'\\') rest.insert(rest.begin(), u'\\');
  return drive + rest;
}

std::optional<std::u16string> DrivePathOf(std::string_view path) {
  const std::optional<VolumeMap> map = VolumeMap::Load();
  if (!map) return std::nullopt;
  return DrivePathOf(path, *map);
}

}  // namespace zv::win32
