/*
 * Tells a scrambled cache file from a plain one by a copy of its header. On reads the caller
 * unscrambles first and lets HeaderLooksValid judge the result; on writes the plain header's own
 * flag decides. A buffer shorter than a header counts as not scrambled and is left unchanged.
 */
#include "driver/cache_header_check.h"

#include <cstring>

#include "common/cache_file_format.h"
#include "driver/trace_channel.h"

namespace {

zv::CacheFileHeader Read(const BYTE* buffer) {
  zv::CacheFileHeader header;
  std::memcpy(&header, buffer, sizeof header);
  return header;
}

}  // namespace

bool HeaderLooksValid(const BYTE* buffer, ULONG length) {
  if (length < sizeof(zv::CacheFileHeader)) {
    etrace.Write(TRACE_WARNING, "CDataCacheVolume::HeaderLooksValid: buffer too small\n");
    return false;
  }
  zv::CacheFileHeader header = Read(buffer);
  return header.Version == zv::CACHE_FILE_VERSION &&
         std::memcmp(header.Signature, zv::CACHE_FILE_SIGNATURE, sizeof header.Signature) == 0 &&
         (header.Flags & zv::CF_ENCRYPTED) != 0;
}

// The flag alone decides here; unlike in HeaderLooksValid, version and signature are not compared.
bool NeedHeaderTransformation(const BYTE* buffer, ULONG length) {
  if (length < sizeof(zv::CacheFileHeader)) {
    etrace.Write(TRACE_WARNING, "CDataCacheVolume::NeedHeaderTransformation: buffer too small\n");
    return false;
  }
  return (Read(buffer).Flags & zv::CF_ENCRYPTED) != 0;
}

void ClearHeaderScrambleFlag(BYTE* buffer, ULONG length) {
  if (length < sizeof(zv::CacheFileHeader)) return;
  zv::CacheFileHeader header = Read(buffer);
  header.Flags &= ~zv::CF_ENCRYPTED;
  // Only the Flags field is written back.
  std::memcpy(buffer + offsetof(zv::CacheFileHeader, Flags), &header.Flags, sizeof header.Flags);
}
