/*
 * Sets up, keeps and frees the RAM behind the driver's single memory cache. CreateInstance finds
 * or makes the object in g_instance, and Initialize either reuses its memory or gets new memory
 * through AllocMem, tries out mappings to choose a block size and registers for power events.
 * Failures in Initialize end in FreeMemory, which copes with any half-finished state. Around
 * sleep, OnPower switches the cache off and on through m_ready.
 */
#include "driver/full_mem_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "driver/driver_pool.h"
#include "driver/trace_channel.h"
#include "driver/unmanaged_memory.h"
#include "platform/nt/page_allocation.h"
#include "platform/nt/time_base.h"

namespace {

constexpr ULONGLONG kMB = 1024 * 1024;
constexpr ULONGLONG kManagedLimit = 0x2000000000ULL;  // 128 GB
constexpr ULONGLONG kBootPeriod = 600'000'000;       // 60 s in 100 ns units
constexpr ULONGLONG kBootReserve = 0x8000000;        // 128 MB kept for the system at boot
constexpr ULONG kMostTestSize = 1'048'576;
constexpr ULONG kLeastTestSize = 65'536;

std::atomic<CFullMemCache*> g_instance{nullptr};
// Must be set through SetMemCacheHost before a cache is created, since MemCacheHost dereferences
// it without a test.
IMemCacheHost* g_host = nullptr;

PHYSICAL_ADDRESS Physical(ULONGLONG address) {
  PHYSICAL_ADDRESS p;
  p.QuadPart = static_cast<LONGLONG>(address);
  return p;
}

}  // namespace

void SetMemCacheHost(IMemCacheHost* host) { g_host = host; }
IMemCacheHost& MemCacheHost() { return *g_host; }

CFullMemCache::CFullMemCache(PDEVICE_OBJECT volume) : m_volume(volume) {}

CFullMemCache::~CFullMemCache() { FreeMemory(); }

// A volume that already owns the cache gets the same object, initialized again for the new header;
// another volume is refused until the cache is released. If Initialize fails, the object is
// destroyed even when it existed before this call.
CFullMemCache* CFullMemCache::CreateInstance(PDEVICE_OBJECT volume, const zv::CacheFileHeader& header) {
  CFullMemCache* cache = g_instance.load();
  if (cache == nullptr) {
    void* memory = ZvAllocatePool(sizeof(CFullMemCache));
    if (memory == nullptr) {
      etrace.Write(TRACE_ERROR, "CFullMemCache:CreateInstance: No memory for memory cache reader\n");
      return nullptr;
    }
    cache = new (memory) CFullMemCache(volume);
    g_instance.store(cache);
  } else if (cache->m_volume != volume) {
    etrace.Write(TRACE_WARNING, "CFullMemCache:CreateInstance: Secondary memory cache detected\n");
    return nullptr;
  }
  if (!cache->Initialize(header)) {
    cache->ReleaseInstance(true);
    return nullptr;
  }
  return cache;
}

CFullMemCache* CFullMemCache::Find(PDEVICE_OBJECT volume) {
  CFullMemCache* cache = g_instance.load();
  return cache != nullptr && cache->m_volume == volume ? cache : nullptr;
}

void CFullMemCache::DeleteInstance() {
  if (CFullMemCache* cache = g_instance.load()) cache->ReleaseInstance(true);
}

bool CFullMemCache::Initialize(const zv::CacheFileHeader& header) {
  const ULONG kind = header.Flags & (zv::CF_MEMORY | zv::CF_UNMANAGED);
  // Kind and size must both match, because the allocation and the block layout were made for them.
  if (m_blocks != nullptr && kind == m_kind && header.FileSize == m_size) {
    // The RAM is kept for the reload; what it holds is kept only when nothing changed the file meanwhile.
    if (!HeaderStillInRam(header)) InvalidateAll();
    return true;
  }
  FreeMemory();
  m_kind = kind;
  m_size = header.FileSize;
  // Rounds up to whole pages: with 4,096-byte pages, 10,000 bytes become 12,288.
  const ULONGLONG rounded = (m_size + PAGE_SIZE - 1) & ~ULONGLONG(PAGE_SIZE - 1);
  if (rounded > 0 && AllocMem(rounded, (kind & zv::CF_UNMANAGED) != 0)) {
    // Looks for the largest range that can be mapped, halving from at most 1,048,576 down to
    // 65,536. A file that rounds to less than 65,536 never enters the loop, so its setup fails.
    for (ULONG test = static_cast<ULONG>(std::min<ULONGLONG>(rounded, kMostTestSize)); test >= kLeastTestSize;
         test /= 2) {
      CCacheBuffer* buffer = CCacheBuffer::AllocateFromList();
      if (buffer == nullptr) break;
      // The trial range is the last `test` bytes of the rounded file size.
      buffer->SetDeviceRange(rounded - test, test, rounded);
      const bool mapped = MapRange(buffer, 0);
      buffer->Release();
      if (!mapped) {
        etrace.Write(TRACE_ERROR, "CFullMemCache:Initialize: Cannot allocate test MDL for block %lu\n", test);
        continue;
      }
      m_blocks = MemCacheHost().CreateBlockArray();
      // Blocks are half the size that mapped: 1,048,576 / 8192 gives 128 pages of 4,096 bytes,
      // which is the 524,288 traced below.
      if (m_blocks == nullptr || !m_blocks->Build(NonPagedPool, 0, rounded, PAGE_SIZE, test / 8192)) break;
      etrace.Write(TRACE_INFORMATION, "CFullMemCache:Initialize: Memory usage %lu MB, with cache block size %lu bytes\n",
                   static_cast<ULONG>(rounded / kMB), test / 2);
      UNICODE_STRING name;
      RtlInitUnicodeString(&name, u"\\Callback\\PowerState");
      OBJECT_ATTRIBUTES attributes;
      InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
      // Create is FALSE, so this only opens the system's existing callback object.
      if (!NT_SUCCESS(ExCreateCallback(&m_powerObject, &attributes, FALSE, TRUE))) {
        etrace.Write(TRACE_ERROR, "CFullMemCache:Initialize: Cannot create callback object\n");
        break;
      }
      m_powerRegistration = ExRegisterCallback(m_powerObject, OnPower, this);
      if (m_powerRegistration == nullptr) {
        etrace.Write(TRACE_ERROR, "CFullMemCache:Initialize: Cannot register callback object\n");
        break;
      }
      return true;
    }
  }
  etrace.Write(TRACE_ERROR, "CFullMemCache:Initialize: Memory is not initialized\n");
  FreeMemory();
  return false;
}

// Takes unmanaged RAM first and managed pages for what is left: 6 GB with 4 GB unmanaged leaves 2
// GB to allocate. Finding no unmanaged RAM is no error; everything then has to come from managed
// pages. On failure m_pages may already be set, and Initialize's FreeMemory releases it.
bool CFullMemCache::AllocMem(ULONGLONG bytes, bool unmanaged) {
  if (unmanaged) {
    UnMemChecker* checker = MemCacheHost().UnmanagedMemory();
    if (checker == nullptr || !checker->GetRange(bytes, m_unmanagedStart, m_unmanagedSize)) {
      m_unmanagedStart = m_unmanagedSize = 0;
    }
    if (m_unmanagedSize >= bytes) return true;
    bytes -= m_unmanagedSize;
  }
  // One MDL describes all managed pages and its byte count is 32 bits wide, so 4 GB no longer
  // fits.
  if (bytes >= 4 * 1024 * kMB) {
    etrace.Write(TRACE_WARNING, "CFullMemCache:AllocMem: Cannot allocate managed memory with size more than 4 GB\n");
    return false;
  }
  // Managed pages are taken from below the unmanaged range, or below 128 GB when there is none.
  const ULONGLONG below = m_unmanagedSize > 0 ? m_unmanagedStart : kManagedLimit;
  m_pages = MmAllocatePagesForMdl(Physical(0), Physical(below - 1), Physical(0), bytes);
  if (m_pages == nullptr) {
    etrace.Write(TRACE_ERROR, "CFullMemCache:AllocMem: No physical memory, needs %lu bytes\n",
                 static_cast<ULONG>(bytes));
    return false;
  }
  // MmAllocatePagesForMdl may succeed with fewer pages than requested, so a non-null result is not
  // enough.
  if (MmGetMdlByteCount(m_pages) < bytes) {
    etrace.Write(TRACE_ERROR, "CFullMemCache:AllocMem: Physical memory allocated %lu bytes, needs %lu\n",
                 MmGetMdlByteCount(m_pages), static_cast<ULONG>(bytes));
    return false;
  }
  // Shortly after boot, a trial allocation checks that the system could still get 128 MB beside
  // the cache. It is given back at once; nothing stays reserved.
  if (KeQueryInterruptTime() < kBootPeriod) {
    PMDL reserve = MmAllocatePagesForMdl(Physical(0), Physical(~0ULL >> 1), Physical(0), kBootReserve);
    if (reserve == nullptr) {
      etrace.Write(TRACE_ERROR, "CFullMemCache:AllocMem: Low physical memory\n");
      return false;
    }
    const ULONG had = MmGetMdlByteCount(reserve);
    // Frees only the pages; the MDL itself is a separate pool block, freed by the next call.
    MmFreePagesFromMdl(reserve);
    ExFreePool(reserve);
    if (had < kBootReserve) {
      etrace.Write(TRACE_ERROR, "CFullMemCache:AllocMem: Low physical memory, only %lu\n", had);
      return false;
    }
  }
  etrace.Write(TRACE_INFORMATION, "CFullMemCache:AllocMem: Managed memory size %lu Mb\n",
               static_cast<ULONG>(bytes / kMB));
  return true;
}

// The power callback goes first, because OnPower uses the blocks and the object released
// afterwards. The unmanaged range was never allocated, so it is simply forgotten.
void CFullMemCache::FreeMemory() {
  if (m_powerRegistration != nullptr) ExUnregisterCallback(m_powerRegistration);
  if (m_powerObject != nullptr) ObDereferenceObject(m_powerObject);
  m_powerRegistration = nullptr;
  m_powerObject = nullptr;
  if (m_pages != nullptr) {
    MmFreePagesFromMdl(m_pages);
    ExFreePool(m_pages);
    m_pages = nullptr;
  }
  if (m_blocks != nullptr) MemCacheHost().DeleteBlockArray(m_blocks);
  m_blocks = nullptr;
  m_unmanagedStart = m_unmanagedSize = 0;
  m_kind = 0;
  m_size = 0;
}

void CFullMemCache::ReleaseInstance(bool deleteObject) {
  if (!deleteObject) return;  // the RAM and what it holds stay for the next load
  CFullMemCache* self = this;
  // Clears the global pointer only if it still names this object. `self` is a copy because a
  // failed exchange overwrites it.
  g_instance.compare_exchange_strong(self, nullptr);
  this->~CFullMemCache();
  ZvFreePool(this);
}

bool CFullMemCache::Usable() const {
  return m_ready.load() != 0 && (m_pages != nullptr || m_unmanagedSize > 0) && m_blocks != nullptr;
}

bool CFullMemCache::MapRange(CCacheBuffer* buffer, ULONG copyMode) const {
  return buffer->MapRange(copyMode, m_pages, m_unmanagedStart, m_unmanagedSize);
}

// Needs m_blocks to exist. The loaded bit is tested again after the comparison, so a block
// invalidated meanwhile does not count as a match.
bool CFullMemCache::HeaderStillInRam(const zv::CacheFileHeader& header) {
  if (m_blocks->BlockCount() == 0 || !(m_blocks->State(0) & MCB_LOADED) || m_size < sizeof header) return false;
  CCacheBuffer* buffer = CCacheBuffer::AllocateFromList();
  if (buffer == nullptr) return false;
  buffer->SetRequestedRange(0, sizeof header);
  const bool same = MapRange(buffer, 0) && std::memcmp(buffer->RequestedBytes(), &header, sizeof header) == 0 &&
                    (m_blocks->State(0) & MCB_LOADED);
  buffer->Release();
  return same;
}

void CFullMemCache::InvalidateAll() {
  // The count is tested first because zero minus one would wrap to the highest block number.
  if (m_blocks != nullptr && m_blocks->BlockCount() > 0) InvalidateBlocks(0, m_blocks->BlockCount() - 1);
}

void CFullMemCache::OnPower(PVOID context, PVOID argument1, PVOID argument2) {
  if (reinterpret_cast<ULONG_PTR>(argument1) != PO_CB_SYSTEM_STATE_LOCK) return;
  auto* self = static_cast<CFullMemCache*>(context);
  if (argument2 == reinterpret_cast<PVOID>(0)) {
    etrace.Write(TRACE_INFORMATION, "CFullMemCache:OnPower: Going out of work\n");
    // Switched off before the invalidation, so that Usable already answers false while blocks are
    // being dropped.
    self->m_ready.store(0);
    // Unmanaged RAM loses its contents in sleep; managed pages keep theirs.
    if (self->m_unmanagedSize > 0) self->InvalidateRange(0, self->m_unmanagedSize);
  } else if (argument2 == reinterpret_cast<PVOID>(1)) {
    self->m_ready.store(1);
    // Asks for a new prefetch, since blocks in unmanaged RAM were invalidated before sleep.
    MemCacheHost().SetPrefetchWanted();
    etrace.Write(TRACE_INFORMATION, "CFullMemCache:OnPower: Return to work\n");
  }
}
