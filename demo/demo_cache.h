// The demo's cache file: one cache file on a cache volume, sized and filled with copies of a source volume's
// files the way the service fills it, at the path the driver looks for. Made while the daemon is stopped, so the
// drive paths reach the volume directories.
#pragma once

#include <cstdint>
#include <string>

namespace zv {

struct DemoCache {
  char16_t CacheLetter = u'D';
  char16_t SourceLetter = u'S';
  std::uint64_t SizeBytes = 64ULL << 20;
};

// The cache file's drive path ("D:\ZENVARO\..."), from the driver's numbering settings; a machine whose
// driver never numbered its cache files gets number 1, written where the driver keeps it.
std::u16string DemoCachePath(char16_t cacheLetter, std::string* error);

// Makes (or remakes) the cache file and copies every regular file of the source volume into it, as far as
// it has room. The number of files cached, or -1 with the reason in *error.
int MakeDemoCache(const DemoCache& demo, std::string* error);

}  // namespace zv
