// Loading blocks of the memory cache from its file, serving reads from RAM and copying writes into it. A block is
// marked loaded only when a whole block arrived and the file did not change under the load.
#include <algorithm>

#include "driver/full_mem_cache.h"
#include "driver/trace_channel.h"

// The caller must pass first <= last. Loads hold references on their blocks, so this is how a
// change reaches a load still under way.
void CFullMemCache::InvalidateBlocks(ULONG first, ULONG last) {
  for (ULONG block = first; block <= last; ++block) {
    // Without a reference nobody is loading the block, and a STALE bit left here would only make
    // the next load be thrown away. STALE is set before LOADED is cleared, the reverse of the
    // order in MarkLoaded.
    if (m_blocks->References(block) > 0) m_blocks->SetBits(block, MCB_STALE);
    m_blocks->ClearBits(block, MCB_LOADED);
  }
}

void CFullMemCache::InvalidateRange(ULONGLONG position, ULONGLONG length) {
  if (m_blocks == nullptr || m_blocks->BlockCount() == 0 || length == 0 || position >= m_size) return;
  // The end is exclusive and cut to the cache size, so end - 1 is the last changed byte. The check
  // for length 0 keeps it from falling below position.
  const ULONGLONG end = std::min(position + length, m_size);
  InvalidateBlocks(m_blocks->BlockOfOffset(position), m_blocks->BlockOfOffset(end - 1));
}

void CFullMemCache::LowerReferences(ULONG first, ULONG last) {
  for (ULONG block = first; block <= last; ++block) {
    // STALE outlives each single load and goes only with the last reference, so every overlapping
    // load of the block still sees it.
    if (m_blocks->DropReference(block) == 0) m_blocks->ClearBits(block, MCB_STALE);
  }
}

// LOADED is set first and STALE tested afterwards. If InvalidateBlocks marks the block in between,
// either this test sees STALE or its own ClearBits comes later, so old bytes do not stay marked as
// loaded. Testing first would leave a gap.
void CFullMemCache::MarkLoaded(ULONG block) {
  m_blocks->SetBits(block, MCB_LOADED);
  if (m_blocks->State(block) & MCB_STALE) m_blocks->ClearBits(block, MCB_LOADED);
}

CCacheBuffer* CFullMemCache::PreparePrefetch(CCacheBuffer* given) {
  if (!Usable()) {
    etrace.Write(TRACE_ERROR, "CFullMemCache:PreparePrefetch: Bad cache memory\n");
    return nullptr;
  }
  CCacheBuffer* buffer = TakeBuffer(given);
  if (buffer == nullptr) {
    etrace.Write(TRACE_ERROR, "CFullMemCache:PreparePrefetch: No memory for cache params\n");
    return nullptr;
  }
  // Picks the first block that is neither loaded nor being loaded, one block per call. When there
  // is none, the buffer is returned without a device range having been set here.
  for (ULONG block = 0; block < m_blocks->BlockCount(); ++block) {
    if (m_blocks->State(block) & MCB_LOADED) continue;
    const LONG references = m_blocks->AddReference(block);
    // The count includes the reference just added, so 2 or more means that another transfer holds
    // the block. Only the own reference is given back.
    if (references >= 2) {
      m_blocks->DropReference(block);
      etrace.Write(TRACE_INFORMATION, "CFullMemCache:PreparePrefetch: Block %lu loading is already in progress %lu\n",
                   block, references);
      continue;
    }
    buffer->SetDeviceRange(m_blocks->BlockOffset(block), m_blocks->BlockLength(block), m_size);
    if (MapRange(buffer, 1)) return buffer;
    etrace.Write(TRACE_ERROR, "CFullMemCache:PreparePrefetch: Can not allocate dirty MDL\n");
    LowerReferences(block, block);
    buffer->Release();
    return nullptr;
  }
  return buffer;
}

CCacheBuffer* CFullMemCache::PrepareFetch(ULONGLONG position, ULONG length, ULONG flags, CCacheBuffer* given) {
  if (!Usable()) {
    etrace.Write(TRACE_ERROR, "CFullMemCache:PrepareFetch: Bad cache memory\n");
    return nullptr;
  }
  if (length == 0 || position + length > m_size) {
    etrace.Write(TRACE_WARNING,
                 "CFullMemCache:PrepareFetch: Attempt to get memory cache buffer outside the cache file\n");
    return nullptr;
  }
  const ULONG first = m_blocks->BlockOfOffset(position);
  const ULONG last = m_blocks->BlockOfLastByte(position, length);
  CCacheBuffer* buffer = TakeBuffer(given);
  if (buffer == nullptr) {
    etrace.Write(TRACE_ERROR, "CFullMemCache:PrepareFetch: No memory for cache params\n");
    return nullptr;
  }
  // The load is trimmed to the span between the first and the last missing block. For blocks 3 to
  // 8 with 3, 4 and 8 loaded, i becomes 5 and j becomes 7; block 6 is read again even if it is
  // loaded, because the device range is contiguous.
  ULONG i = first;
  while (i <= last && (m_blocks->State(i) & MCB_LOADED)) ++i;
  const bool load = i <= last;
  ULONG j = last;
  ULONG busy = 0;
  ULONGLONG loadSize = 0;
  if (load) {
    // A miss without MC_FETCH_LOAD ends here, before any reference is taken, so there is nothing
    // to undo but the buffer.
    if (!(flags & MC_FETCH_LOAD)) {
      buffer->Release();
      return nullptr;
    }
    while (m_blocks->State(j) & MCB_LOADED) --j;
    for (ULONG block = i; block <= j; ++block) {
      const LONG references = m_blocks->AddReference(block);
      if (references > 1) ++busy;
      if (references <= 0) {
        etrace.Write(TRACE_ERROR, "CFullMemCache:PrepareFetch: Block %lu loading reference is incorrect %lu\n", block,
                     references);
      }
      loadSize += m_blocks->BlockLength(block);
    }
  }
  buffer->SetRequestedRange(position, length);
  const ULONG blocks = last - first + 1;
  if (load) {
    // The share is measured against all requested blocks, not just those to load. For 8 blocks a
    // synchronous fetch gives up at 2 busy ones, others at 4. For small requests the division
    // yields 0, and then a single busy block is enough.
    if (busy > 0 && busy >= blocks / ((flags & MC_FETCH_SYNCHRONOUS) ? 4 : 2)) {
      etrace.Write(TRACE_INFORMATION, "CFullMemCache:PrepareFetch: Concurrent loading of %lu from %lu. Cancel duplicate\n",
                   busy, blocks);
      LowerReferences(i, j);
      buffer->Release();
      return nullptr;
    }
    buffer->SetDeviceRange(m_blocks->BlockOffset(i), static_cast<ULONG>(loadSize), m_size);
    etrace.Write(TRACE_INFORMATION, "CFullMemCache:PrepareFetch: Loading of %lu from %lu\n", j - i + 1, blocks);
  }
  if (!MapRange(buffer, load ? 1 : 0)) {
    etrace.Write(TRACE_ERROR, "CFullMemCache:PrepareFetch: Can not allocate buffer MDL\n");
    // References were added only when something has to be loaded; a fetch served wholly from RAM
    // holds none.
    if (load) LowerReferences(i, j);
    buffer->Release();
    return nullptr;
  }
  return buffer;
}

CCacheBuffer* CFullMemCache::PrepareUpdate(ULONGLONG position, ULONG length, CCacheBuffer* given) {
  if (position >= m_size || length == 0 || m_blocks == nullptr || m_blocks->BlockCount() == 0) {
    etrace.Write(TRACE_WARNING, "CFullMemCache:PrepareUpdate: Attempt to get memory cache buffer outside the cache "
                                "file or 0 length\n");
    return nullptr;
  }
  if (position + length > m_size) length = static_cast<ULONG>(m_size - position);
  const ULONG first = m_blocks->BlockOfOffset(position);
  const ULONG last = m_blocks->BlockOfLastByte(position, length);
  ULONG i = first;
  ULONG e = last;
  // Only edge blocks that are not loaded are left out, since the write may cover them in part.
  // Missing blocks between the edges are covered whole and can become loaded through the write.
  if (!(m_blocks->State(i) & MCB_LOADED)) ++i;
  // The test for 0 keeps the unsigned index from wrapping. For block 0 alone and not loaded, i is
  // 1 and e stays 0, so e < i still holds below.
  if (!(m_blocks->State(e) & MCB_LOADED)) e = e > 0 ? e - 1 : 0;
  // An edge block left out still changes in the file; a load of it under way must not be kept.
  if (i > first) InvalidateBlocks(first, first);
  if (e < last) InvalidateBlocks(last, last);
  // No block is left to copy into, and those left out were invalidated above.
  if (e < i) return nullptr;
  CCacheBuffer* buffer = TakeBuffer(given);
  if (buffer == nullptr) {
    etrace.Write(TRACE_ERROR, "CFullMemCache:PrepareUpdate: No memory for cache params\n");
    // The write reaches the file even without a descriptor, so RAM copies of these blocks must no
    // longer be served. The failure paths below do the same.
    InvalidateBlocks(i, e);
    return nullptr;
  }
  if (!Usable()) {
    etrace.Write(TRACE_ERROR, "CFullMemCache:PrepareUpdate: Bad cache memory\n");
    InvalidateBlocks(i, e);
    buffer->Release();
    return nullptr;
  }
  const ULONGLONG start = m_blocks->BlockOffset(i);
  // The range starts at a block boundary but ends with the write. With 64 KB blocks, a write of
  // 100 KB at 32 KB gives 0 to 132 KB if block 2 is loaded, and 0 to 128 KB if it is not.
  const ULONGLONG end = std::min(m_blocks->BlockOffset(e) + m_blocks->BlockLength(e), position + length);
  buffer->SetDeviceRange(start, static_cast<ULONG>(end - start), m_size);
  buffer->SetRequestedRange(position, length);
  if (!MapRange(buffer, 1)) {
    etrace.Write(TRACE_ERROR, "CFullMemCache:PrepareUpdate: Can not allocate cache MDL\n");
    InvalidateBlocks(i, e);
    buffer->Release();
    return nullptr;
  }
  buffer->SetFlags(CB_MEM_UPDATE);
  // These references are dropped by CompleteFetch, which therefore has to follow each descriptor
  // returned from here.
  for (ULONG block = i; block <= e; ++block) {
    // A load of a block inside the write may finish after it with the file's old bytes.
    if (m_blocks->AddReference(block) > 1) m_blocks->SetBits(block, MCB_STALE);
  }
  return buffer;
}

void CFullMemCache::CompleteFetch(CCacheBuffer* buffer, ULONG bytes) {
  // A transfer without a device range took no block references, so only the descriptor is given
  // back.
  if (buffer->DeviceLength() == 0) {
    buffer->Release();
    return;
  }
  const ULONGLONG start = buffer->DeviceFilePosition();
  const ULONG first = m_blocks->BlockOfOffset(start);
  const ULONG last = m_blocks->BlockOfLastByte(start, buffer->DeviceLength());
  const bool update = (buffer->Flags() & CB_MEM_UPDATE) != 0;
  // One past the last block means that nothing is missing.
  ULONG firstShort = last + 1;
  if (bytes < buffer->UsefulLength()) {
    etrace.Write(TRACE_ERROR, "CFullMemCache:CompleteFetch: Cache read only %lu bytes from %lu bytes\n", bytes,
                 buffer->UsefulLength());
    // The block holding the first missing byte and all after it are not kept. With 64 KB blocks
    // and a start at block 2, 100 KB received keep block 2 and drop block 3 onwards.
    firstShort = m_blocks->BlockOfOffset(start + bytes);
  }
  if (update) {
    for (ULONG block = first; block <= last; ++block) {
      // The update owns one reference itself; more means a load that may have started since
      // PrepareUpdate and read the old bytes. The block then stays unloaded until it is fetched
      // anew.
      if (m_blocks->References(block) > 1) m_blocks->SetBits(block, MCB_STALE);
    }
    // The edge blocks the write reached outside RAM: a load that began while it was under way may hold the old
    // bytes.
    const ULONGLONG written = buffer->DeviceOffset() + buffer->RequestedPosition();
    const ULONG writtenFirst = m_blocks->BlockOfOffset(written);
    const ULONG writtenLast = m_blocks->BlockOfLastByte(written, buffer->RequestedLength());
    if (writtenFirst < first) InvalidateBlocks(writtenFirst, writtenFirst);
    if (writtenLast > last) InvalidateBlocks(writtenLast, writtenLast);
  }
  // The ranges and flags were read out above, because the descriptor must not be touched after
  // this.
  buffer->Release();
  const bool usable = Usable();
  for (ULONG block = first; block <= last; ++block) {
    if (usable && block < firstShort) {
      MarkLoaded(block);
    } else {
      InvalidateBlocks(block, block);
    }
  }
  // References go last: InvalidateBlocks sets STALE only on referenced blocks, and MarkLoaded
  // needs that bit. Dropping them earlier could erase the sign that a load was overtaken by a
  // write.
  LowerReferences(first, last);
}
