// The flags word of a volume table item: the 16-bit hint in the low bits, the state flags in the top byte.
#pragma once

#include "platform/base/win_types.h"

constexpr ULONG VF_HINT_MASK = 0x0000FFFF;
constexpr ULONG VF_STATE_MASK = 0xFF000000;

constexpr ULONG VF_CACHE_FILE = 0x01000000;        // a cache file exists on the volume
constexpr ULONG VF_CACHE_LOADED = 0x02000000;      // the volume's cache is loaded
constexpr ULONG VF_DISABLED = 0x04000000;          // the user switched caching from this volume's cache off
constexpr ULONG VF_UNMANAGED_MEMORY = 0x08000000;  // the memory cache uses unmanaged RAM
constexpr ULONG VF_MANAGED_MEMORY = 0x10000000;    // the memory cache uses managed RAM
constexpr ULONG VF_REMOVABLE = 0x20000000;         // the volume's device has removable media
constexpr ULONG VF_LOCKED = 0x40000000;            // locked or dismounted: left out of the volume list
constexpr ULONG VF_SCRAMBLED = 0x80000000;         // the cache file's contents are scrambled
