/*
 * Keeps the state of one file stream, using interlocked operations for the reference count, flags,
 * counters, size and invalidation instead of a lock. An entry starts with one reference; reads and
 * operations pile up in it until Collect takes them and leaves zeros. A change to the file zeroes
 * its start pages, which makes IsCached false. The last ReleaseRef frees the name and returns the
 * entry to its owning storage.
 */
#include "driver/file_entry.h"

#include <type_traits>

#include "driver/counted_string.h"
#include "driver/open_files_storage.h"
#include "driver/trace_channel.h"
#include "platform/nt/interlocked.h"
#include "platform/nt/irql.h"

namespace {

// Order of first reads across the whole driver.
LONG volatile g_readOrder = 0;

// Relaxed loads give a whole value but no order between fields, so two loads may straddle an
// update.
LONGLONG Load64(const LONGLONG* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
ULONGLONG Load64(const ULONGLONG* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
LONG Load32(const LONG* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

}  // namespace

// CONTAINING_RECORD relies on fixed member offsets. Adding a virtual function or giving data
// members mixed access would break this.
static_assert(std::is_standard_layout_v<CFileEntry>);

CFileEntry* CFileEntry::FromStreamContext(PFSRTL_PER_STREAM_CONTEXT context) {
  return CONTAINING_RECORD(context, CFileEntry, m_context);
}

CFileEntry* CFileEntry::FromAttachedLinks(LIST_ENTRY* links) { return CONTAINING_RECORD(links, CFileEntry, m_attachedLinks); }

// Uses plain stores and overwrites the name without freeing it, so it is only for an entry no
// other thread can reach and that owns no name.
void CFileEntry::Initialize() {
  m_context = FSRTL_PER_STREAM_CONTEXT{};
  m_references = 1;
  m_name = nullptr;
  m_nameHash = 1;
  m_fileId = 0;
  m_lastWriteTime = 0;
  m_changeTime = 0;
  m_fileSize = 0;
  m_volumeSerial = 0;
  m_flags = 0;
  m_readCount = 0;
  m_readBytes = 0;
  m_requestor = 0;
  m_firstReadOrder = 0;
  m_startPage0 = -1;
  m_cacheKey0 = 0;
  m_startPage1 = -1;
  m_cacheKey1 = 0;
  m_stream = nullptr;
  m_attachedLinks = LIST_ENTRY{};
}

void CFileEntry::AddRef() { InterlockedIncrement(&m_references); }

LONG CFileEntry::References() const { return Load32(&m_references); }

void CFileEntry::ReleaseRef() {
  if (InterlockedDecrement(&m_references) != 0) return;
  COpenFilesStorage* owner = Owner();
  if (KeGetCurrentIrql() >= DISPATCH_LEVEL) {
    // The name lies in paged pool: it is freed with the entry at the storage's next passive-level call.
    etrace.Write(TRACE_INFORMATION, "CFileEntry:ReleaseRef: Names memory release is delayed\n");
    owner->DeferFree(this);
    return;
  }
  // The name goes first, because the entry's memory belongs to the storage again after FreeEntry.
  FreeCountedString(TakeName());
  owner->FreeEntry(this);
}

// The exchange gives the old name to exactly one caller, who then has to free it, so racing
// callers cannot both free it.
PUNICODE_STRING CFileEntry::SetName(PUNICODE_STRING name) {
  auto old = static_cast<PUNICODE_STRING>(
      InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&m_name), name));
  if (old != nullptr) CheckCountedString(old);
  return old;
}

PUNICODE_STRING CFileEntry::TakeName() { return SetName(nullptr); }

// The result is borrowed: it is valid only until the name is exchanged and freed.
PUNICODE_STRING CFileEntry::GetName() {
  auto name = static_cast<PUNICODE_STRING>(__atomic_load_n(&m_name, __ATOMIC_ACQUIRE));
  if (name == nullptr) etrace.Write(TRACE_ERROR, "CFileEntry:GetName: No name for entry\n");
  return name;
}

void CFileEntry::SetIdentity(ULONG nameHash, ULONGLONG fileId, LONGLONG lastWriteTime, LONGLONG fileSize,
                             ULONG volumeSerial, USHORT volumeHint) {
  m_nameHash = nameHash;
  m_fileId = fileId;
  m_lastWriteTime = lastWriteTime;
  SetFileSize(fileSize, false);
  m_volumeSerial = volumeSerial;
  ChangeFlags(FE_VOLUME_HINT_MASK, volumeHint, 0);
}

// Retries until no other thread changed the size in between. With keepLarger, a stored 8192
// survives a call with 4096; if another thread stores 12288 meanwhile, the next round compares
// against that.
void CFileEntry::SetFileSize(LONGLONG size, bool keepLarger) {
  LONGLONG old = Load64(&m_fileSize);
  for (;;) {
    LONGLONG wanted = keepLarger && old > size ? old : size;
    LONGLONG seen = InterlockedCompareExchange64(&m_fileSize, wanted, old);
    if (seen == old) return;
    old = seen;
  }
}

LONGLONG CFileEntry::FileSize() const { return Load64(&m_fileSize); }

ULONG CFileEntry::Flags() const { return static_cast<ULONG>(Load32(&m_flags)); }

// Changes only bits inside `mask` and returns all flags as they were. Taking operations from
// 0x04100000 leaves 0x04000000 and returns the old value, from which the caller masks 0x00100000.
ULONG CFileEntry::ChangeFlags(ULONG mask, ULONG set, ULONG clear) {
  LONG old = Load32(&m_flags);
  for (;;) {
    LONG wanted = static_cast<LONG>((static_cast<ULONG>(old) | (set & mask)) & ~(clear & mask));
    LONG seen = InterlockedCompareExchange(&m_flags, wanted, old);
    if (seen == old) return static_cast<ULONG>(old);
    old = seen;
  }
}

ULONG CFileEntry::SetState(ULONG bits) { return ChangeFlags(FE_STATE_MASK, bits, 0) & FE_STATE_MASK; }

ULONG CFileEntry::ClearState(ULONG bits) { return ChangeFlags(FE_STATE_MASK, 0, bits) & FE_STATE_MASK; }

ULONG CFileEntry::RegisterOperation(ULONG code) {
  if (code & ~FE_OP_READ_KINDS) {
    // Only the caller that replaces a positive start page asks for a new lookup and traces, so
    // repeated writes do this once.
    if (InterlockedExchange(&m_startPage0, 0) > 0) {
      SetState(FE_LOOKUP_POSITIONS);
      // The name is in paged pool and must not be touched at DISPATCH_LEVEL, where a page fault
      // cannot be handled.
      PUNICODE_STRING name = KeGetCurrentIrql() < DISPATCH_LEVEL ? __atomic_load_n(&m_name, __ATOMIC_ACQUIRE) : nullptr;
      if (name != nullptr) {
        etrace.Write(TRACE_INFORMATION, "CFileEntry:RegisterOperation: Stop caching (0x%08lX) for %wZ\n", code, name);
      } else {
        etrace.Write(TRACE_INFORMATION, "CFileEntry:RegisterOperation: Stop caching (0x%08lX) a file\n", code);
      }
    }
    InterlockedExchange(&m_startPage1, 0);
  }
  // If the write bit was already set, code 0x00300000 returns 0x00100000 and leaves both bits set.
  return ChangeFlags(FE_OP_MASK, code, 0) & code & FE_OP_MASK;
}

void CFileEntry::AddReads(ULONG count, ULONG bytes) {
  if (count == 0) return;
  if (Load32(&m_firstReadOrder) == 0) {
    LONG order = InterlockedIncrement(&g_readOrder);
    // 0 means not read yet. When two first reads race, one sets the order and the other gives its
    // number back.
    if (InterlockedCompareExchange(&m_firstReadOrder, order, 0) != 0) InterlockedDecrement(&g_readOrder);
  }
  InterlockedExchangeAdd(&m_readCount, static_cast<LONG>(count));
  InterlockedExchangeAdd(&m_readBytes, static_cast<LONG>(bytes));
}

ULONG CFileEntry::ReadBytes() const { return static_cast<ULONG>(Load32(&m_readBytes)); }

ULONG CFileEntry::TakeOperations() { return ChangeFlags(FE_OP_MASK, 0, FE_OP_MASK) & FE_OP_MASK; }

// Exchanging loses nothing: a read that arrives between the two steps may be split over two
// collections, but the totals hold.
CFileEntry::Collected CFileEntry::TakeReads() {
  Collected c{};
  c.Reads = static_cast<ULONG>(InterlockedExchange(&m_readCount, 0));
  c.Bytes = static_cast<ULONG>(InterlockedExchange(&m_readBytes, 0));
  return c;
}

CFileEntry::Collected CFileEntry::Collect() {
  Collected c = TakeReads();
  c.Operations = TakeOperations();
  return c;
}

ULONG CFileEntry::FirstReadOrder() const { return static_cast<ULONG>(Load32(&m_firstReadOrder)); }

void CFileEntry::SetRequestor(ULONG processId) { WriteNoFence(&m_requestor, static_cast<LONG>(processId)); }

ULONG CFileEntry::Requestor() const { return static_cast<ULONG>(ReadNoFence(&m_requestor)); }

LONG CFileEntry::StartPage(int position) const { return Load32(position == 0 ? &m_startPage0 : &m_startPage1); }

ULONGLONG CFileEntry::CacheKey(int position) const { return Load64(position == 0 ? &m_cacheKey0 : &m_cacheKey1); }

// Start pages and flags stay as they are; a zero key alone makes IsCached false.
void CFileEntry::ClearCacheKeys() {
  __atomic_store_n(&m_cacheKey0, 0, __ATOMIC_RELAXED);
  __atomic_store_n(&m_cacheKey1, 0, __ATOMIC_RELAXED);
}

void CFileEntry::StoreCacheKey(int position, ULONGLONG key, bool memoryCache) {
  __atomic_store_n(position == 0 ? &m_cacheKey0 : &m_cacheKey1, key, __ATOMIC_RELAXED);
  if (memoryCache) {
    SetState(FE_IN_MEMORY_CACHE);
  } else {
    ClearState(FE_IN_MEMORY_CACHE);
  }
}

bool CFileEntry::IsCached() const {
  LONGLONG size = FileSize();
  // A size of 0xFFFFFFFF still passes and 0x100000000 does not. Start pages of -1, as initialised,
  // and 0, as left by a change, both fail.
  return size > 0 && size < 0x100000000LL && StartPage(0) > 0 && CacheKey(0) != 0;
}
