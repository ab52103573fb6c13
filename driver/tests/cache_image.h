// A cache file as the service writes it, with copies of some source files, as bytes.
#pragma once

#include <string>
#include <vector>

#include "common/cache_file_format.h"
#include "platform/base/win_types.h"

namespace zv::test {

constexpr ULONG kPage = 4096;
constexpr ULONG kDirectorySize = 8 * kPage;
inline const std::u16string kVolumeName = u"\\Device\\HarddiskVolume9";
inline const std::u16string kCachePath = u"\\ZENVARO\\00000001.001";
inline const std::u16string kLegacyName = u"\\zenvaro.dat";
// The drive of the source files, as the names in the cache file give it.
constexpr char16_t kSourceDrive = u'S';

struct SourceFile {
  std::u16string Name;
  ULONGLONG FileId;
  LONGLONG LastWriteTime;
  std::vector<BYTE> Bytes;
  ULONG StartPage = 0;  // set by the image builder
  char16_t Drive = kSourceDrive;
};

inline std::vector<BYTE> Pattern(size_t n, ULONG seed) {
  std::vector<BYTE> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<BYTE>(((i + seed) * 2654435761u) >> 13);
  return v;
}

inline ULONG NameHashOf(const std::u16string& name) { return zv::ComputeNameHash(name.data(), name.size()); }

// The directory by the cache-file class, then each file's copy at its start page (set here). The tables come
// in the files' order, sorted by hash when `flags` has CF_SORTED.
std::vector<BYTE> BuildCacheImage(std::vector<SourceFile>& files, ULONG flags);

}  // namespace zv::test
