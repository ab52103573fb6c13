// The memory cache of a loaded cache: between the reader and the cache file. A full one keeps the whole file in
// RAM; a flash one holds nothing and sends every read to the file. Buffers are cache-buffer descriptors; a caller
// passes its own or none (one then comes from the transfer list).
#pragma once

#include "common/cache_file_format.h"
#include "driver/cache_buffer.h"

// PrepareFetch flags.
constexpr ULONG MC_SYNCHRONOUS_CALLER = 0x1;
constexpr ULONG MC_LOADING_ALLOWED = 0x2;

class CMemCache {
 public:
  virtual ~CMemCache() = default;
  // False when the cache cannot be set up from this header.
  virtual bool Initialize(const zv::CacheFileHeader& header) = 0;
  // The owning cache volume lets go; with deleteObject the object goes too.
  virtual void ReleaseInstance(bool deleteObject) = 0;
  virtual void InvalidateAll() = 0;
  virtual bool IsInMemory() const = 0;
  // The descriptor for loading the next unloaded block (none in its device range once every block is loaded),
  // or nullptr.
  virtual CCacheBuffer* PreparePrefetch(CCacheBuffer* buffer) = 0;
  // The descriptor for a read of (position, length): the requested bytes are in it, except its device range,
  // which the reader reads from the cache file into it. nullptr: the read goes elsewhere.
  virtual CCacheBuffer* PrepareFetch(ULONGLONG position, ULONG length, ULONG flags, CCacheBuffer* buffer) = 0;
  // The descriptor into which a write of (position, length) to the cache file is copied, or nullptr.
  virtual CCacheBuffer* PrepareUpdate(ULONGLONG position, ULONG length, CCacheBuffer* buffer) = 0;
  // Gives back a descriptor of the three above with the bytes that arrived (or were written).
  virtual void CompleteFetch(CCacheBuffer* buffer, ULONG bytes) = 0;
  // The cache file changed in this range other than through PrepareUpdate (call once the change is in the file):
  // no RAM copy of it may be used again before it is loaded anew.
  virtual void InvalidateRange(ULONGLONG position, ULONGLONG length) = 0;

 protected:
  // The descriptor given, or one from the transfer list.
  static CCacheBuffer* TakeBuffer(CCacheBuffer* given);
};
