// The record that the service and the control panels share in "Global\ZenvaroCacheBuilderStat": build
// progress, fill levels of the cache volumes and the user's last input. Every field is an aligned 32-bit
// word written whole, so the layout needs no packing; the asserts pin it.
#pragma once

#include "platform/base/win_types.h"

#include <cstddef>

namespace zv {

constexpr DWORD CACHE_BUILD_INFORMATION_VERSION = 5;
constexpr int CACHE_BUILD_VOLUME_SLOTS = 32;

struct CacheVolumeKey {
  ULONG Low;
  ULONG High;
};

struct CacheBuildInformation {
  ULONG Version;  // any value but 5: not available
  ULONG BuildPercent;
  ULONG FillLevel[CACHE_BUILD_VOLUME_SLOTS];
  CacheVolumeKey VolumeId[CACHE_BUILD_VOLUME_SLOTS];  // 0: free slot
  ULONG LastInputTick;
  ULONG Reserved;
};

static_assert(sizeof(CacheVolumeKey) == 8);
static_assert(offsetof(CacheVolumeKey, Low) == 0);
static_assert(offsetof(CacheVolumeKey, High) == 4);
static_assert(sizeof(CacheBuildInformation) == 400);
static_assert(offsetof(CacheBuildInformation, Version) == 0);
static_assert(offsetof(CacheBuildInformation, BuildPercent) == 4);
static_assert(offsetof(CacheBuildInformation, FillLevel) == 8);
static_assert(offsetof(CacheBuildInformation, VolumeId) == 136);
static_assert(offsetof(CacheBuildInformation, LastInputTick) == 392);
static_assert(offsetof(CacheBuildInformation, Reserved) == 396);

}  // namespace zv
