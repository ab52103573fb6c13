// The memory cache of a loaded cache: between the reader and the cache file. A full one keeps the whole file in
// RAM; a flash one holds nothing and sends every read to the file. Buffers are cache-buffer descriptors; a caller
// passes its own or none (one then comes from the transfer list).
#pragma once

#include "common/cache_file_format.h"
#include "driver/cache_buffer.h"
#include "driver/data_cache_links.h"

// Besides what the reader asks of it (CMemCacheLink: prefetch, fetch, completion and release), a memory cache is
// set up from a header and follows the writes to its cache file.
class CMemCache : public CMemCacheLink {
 public:
  // False when the cache cannot be set up from this header.
  virtual bool Initialize(const zv::CacheFileHeader& header) = 0;
  virtual void InvalidateAll() = 0;
  // The descriptor into which a write of (position, length) to the cache file is copied, or nullptr.
  virtual CCacheBuffer* PrepareUpdate(ULONGLONG position, ULONG length, CCacheBuffer* buffer) = 0;
  // The cache file changed in this range other than through PrepareUpdate (call once the change is in the file):
  // no RAM copy of it may be used again before it is loaded anew.
  virtual void InvalidateRange(ULONGLONG position, ULONGLONG length) = 0;

 protected:
  // The descriptor given, or one from the transfer list.
  static CCacheBuffer* TakeBuffer(CCacheBuffer* given);
};
