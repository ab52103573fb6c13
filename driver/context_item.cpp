/*
 * Carries the state of one read from its arrival until its last reference goes. A read is first
 * checked and clipped to the file size, its buffer may be locked, and the range may be split, with
 * the source volume reading the head and the cache the rest. The part count, delivered bytes,
 * first status and flags are changed with interlocked operations because parts can finish on
 * different threads. The caller's stack location is altered for a split, so RestoreRequest has to
 * undo that before the whole request goes anywhere else.
 */
#include "driver/context_item.h"

#include <cstring>
#include <new>

#include "driver/lookaside_lists.h"
#include "driver/trace_channel.h"
#include "platform/nt/irql.h"
#include "platform/nt/raise_status.h"

// The context starts with one reference, the creator's, and one part to wait for. When memory runs
// out the entry is not released, so the caller still owns that reference.
CContextItem* CContextItem::Create(CReadSourceVolume* source, PIRP request, CFileEntry* entry) {
  void* memory = g_Lists.ReadContexts->Allocate(sizeof(CContextItem));
  if (memory == nullptr) return nullptr;
  auto* context = new (memory) CContextItem;
  context->m_tracker = RequestTracker{};
  context->m_accounting = IoAccounting{RequestTracker{}, context, FALSE};
  context->m_references = 1;
  context->m_flags = 0;
  context->m_completions = 1;
  context->m_request = request;
  context->m_source = source;
  context->m_entry = entry;
  context->m_readOffset = 0;
  context->m_requestedLength = 0;
  context->m_clippedLength = 0;
  context->m_creationIrql = KeGetCurrentIrql();
  context->m_cacheVolume = nullptr;
  context->m_buffer.Initialize();
  context->m_driverRequest = nullptr;
  context->m_expectedLength = 0;
  context->m_sourceShare = 0;
  context->m_pendingMarked = FALSE;
  context->m_delivered = 0;
  context->m_firstStatus = 0;
  return context;
}

void CContextItem::AddRef() { InterlockedIncrement(&m_references); }

void CContextItem::Release() {
  if (InterlockedDecrement(&m_references) == 0) Destroy();
}

// The order matters: CompleteFetch needs the buffer and the delivered count, so the buffer is
// released after it, and the context's own memory goes last. The caller's request is not touched,
// as it may be completed already.
void CContextItem::Destroy() {
  if (m_entry != nullptr) m_entry->ReleaseRef();
  if (m_driverRequest != nullptr) {
    // The flag records which allocator the request came from; each must get its own memory back.
    if (Flags() & CI_REQUEST_FROM_POOL) {
      IoFreeIrp(m_driverRequest);
    } else {
      g_Lists.RequestPackets->Free(m_driverRequest);
    }
  }
  if (m_cacheVolume != nullptr) {
    m_cacheVolume->CompleteFetch(&m_buffer, Delivered());
    m_cacheVolume->Release();
  }
  m_buffer.Release();
  g_Lists.ReadContexts->Free(this);
}

ULONG CContextItem::Flags() const { return static_cast<ULONG>(ReadNoFence(&m_flags)); }

void CContextItem::SetFlags(ULONG flags) { InterlockedOr(&m_flags, static_cast<LONG>(flags)); }

ULONG CContextItem::Delivered() const { return static_cast<ULONG>(ReadNoFence(&m_delivered)); }

PFILE_OBJECT CContextItem::RequestFile() const { return IoGetCurrentIrpStackLocation(m_request)->FileObject; }

// Fills in offset and lengths, and sets CI_PARAMS_EXTRACTED only when every check passed. False
// means that the cache cannot serve this read, not that the read is invalid.
bool CContextItem::ExtractReadParams() {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(m_request);
  if (m_request->UserBuffer == nullptr && m_request->MdlAddress == nullptr) {
    if (m_request->AssociatedIrp.SystemBuffer != nullptr) {
      etrace.Write(TRACE_INFORMATION, "CContextItem:ExtractReadParams: Not supported buffer type = SystemBuffer\n");
    } else {
      etrace.Write(TRACE_INFORMATION, "CContextItem:ExtractReadParams: No buffer specified\n");
    }
    return false;
  }
  LONGLONG offset = stack->Parameters.Read.ByteOffset.QuadPart;
  if (offset == FILE_USE_FILE_POINTER_POSITION && stack->FileObject != nullptr) {
    offset = stack->FileObject->CurrentByteOffset.QuadPart;
  }
  // The unsigned cast makes one test cover both cases: offsets of 4 GB or more, and negative ones,
  // whose upper half is not zero either.
  if (static_cast<ULONGLONG>(offset) >> 32 != 0) {
    etrace.Write(TRACE_INFORMATION, "CContextItem:ExtractReadParams: Above 4GB files are not supported\n");
    return false;
  }
  m_readOffset = offset;
  const ULONG size = static_cast<ULONG>(m_entry->FileSize());
  if (size == 0) {
    etrace.Write(TRACE_INFORMATION, "CContextItem:ExtractReadParams: Zero files are not supported\n");
    return false;
  }
  const ULONG at = static_cast<ULONG>(offset);
  m_requestedLength = m_clippedLength = m_expectedLength = stack->Parameters.Read.Length;
  if (at >= size) {
    etrace.Write(TRACE_INFORMATION,
                 "CContextItem:ExtractReadParams: Length = %lu bytes from offset %lu performed beyond end of file "
                 "(file size=%lu)\n",
                 m_requestedLength, at, size);
    return false;
  }
  // The sum is made in 64 bits so that it cannot wrap. With a size of 10000, a read of 4096 at
  // 8192 would end at 12288, so it is clipped to 1808; m_requestedLength stays 4096 for
  // RestoreRequest.
  if (ULONGLONG(at) + m_requestedLength > size) m_clippedLength = m_expectedLength = size - at;
  if (m_clippedLength == 0) {
    etrace.Write(TRACE_INFORMATION, "CContextItem:ExtractReadParams: Zero length Read\n");
    return false;
  }
  SetFlags(CI_PARAMS_EXTRACTED);
  return true;
}

// The MDL covers the length now in the stack location. After SetSourceShare that would be only the
// source's head of the range, so locking has to come before a split.
bool CContextItem::LockUserBuffer() {
  if (m_request->MdlAddress != nullptr) return true;
  PMDL mdl = IoAllocateMdl(m_request->UserBuffer, IoGetCurrentIrpStackLocation(m_request)->Parameters.Read.Length,
                           FALSE, FALSE, m_request);
  if (mdl == nullptr) {
    etrace.Write(TRACE_WARNING, "CContextItem:LockUserBuffer: No memory for MDL\n");
    return false;
  }
  try {
    // Write access is asked for because a read stores into the caller's pages. The call reports a
    // bad address by raising, not by a status.
    MmProbeAndLockPages(mdl, m_request->RequestorMode, IoWriteAccess);
  } catch (const zvnt::RaisedStatus&) {
    IoFreeMdl(mdl);
    // IoAllocateMdl had attached the MDL to the request; left there, the freed MDL would be used
    // again when the request completes.
    m_request->MdlAddress = nullptr;
    etrace.Write(TRACE_WARNING, "CContextItem:LockUserBuffer: Cannot lock MDL\n");
    return false;
  }
  return true;
}

// May return nullptr when the MDL cannot be mapped. Without an MDL the raw address is used, which
// for a user buffer is valid only in the caller's process.
PVOID CContextItem::CallerBuffer() {
  if (m_request->MdlAddress != nullptr) return MmGetSystemAddressForMdlSafe(m_request->MdlAddress, NormalPagePriority);
  return m_request->UserBuffer;
}

bool CContextItem::CopyFromBuffer() {
  if (m_buffer.RequestedLength() == 0) return true;  // the cache read went straight into the caller's buffer
  auto* destination = static_cast<BYTE*>(CallerBuffer());
  if (destination == nullptr) {
    etrace.Write(TRACE_ERROR, "CContextItem:CopyFromBuffer: Cannot get output memory\n");
    return false;
  }
  // The own buffer holds only the cache's part, which follows the source's head: with a share of
  // 4096, its first byte lands at offset 4096 of the caller's buffer.
  std::memcpy(destination + m_sourceShare, m_buffer.RequestedBytes(), m_buffer.RequestedLength());
  return true;
}

bool CContextItem::CopyToBuffer() {
  if (m_buffer.RequestedLength() == 0) return true;
  auto* source = static_cast<const BYTE*>(CallerBuffer());
  if (source == nullptr) {
    etrace.Write(TRACE_ERROR, "CContextItem:CopyToBuffer: Cannot get input memory\n");
    return false;
  }
  std::memcpy(m_buffer.RequestedBytes(), source + m_sourceShare, m_buffer.RequestedLength());
  return true;
}

// Has to run before either part can complete. Otherwise the first one would bring the count to
// zero and finish the request while the other still runs.
void CContextItem::SetSourceShare(ULONG bytes) {
  m_sourceShare = bytes;
  IoGetCurrentIrpStackLocation(m_request)->Parameters.Read.Length = bytes;
  InterlockedIncrement(&m_completions);
}

// Gives the request its full length back after a split and, for synchronous files outside paging
// I/O, the position where the read began, so that it can be read again from the start.
void CContextItem::RestoreRequest() {
  if ((Flags() & CI_PARAMS_EXTRACTED) && m_sourceShare != 0) {
    IoGetCurrentIrpStackLocation(m_request)->Parameters.Read.Length = m_requestedLength;
  }
  PFILE_OBJECT file = RequestFile();
  if (!IsPagingIo() && file != nullptr && (file->Flags & FO_SYNCHRONOUS_IO)) {
    file->CurrentByteOffset.QuadPart = m_readOffset;
  }
}

void CContextItem::MarkPending() {
  // The exchange lets only the first call mark the request; later code reads the flag to know that
  // it must return STATUS_PENDING.
  if (__atomic_exchange_n(&m_pendingMarked, BOOLEAN(TRUE), __ATOMIC_SEQ_CST)) return;
  IoMarkIrpPending(m_request);
}

PIRP CContextItem::AllocateDriverRequest(CCHAR stackSize) {
  USHORT size = IoSizeOfIrp(stackSize);
  PIRP irp = nullptr;
  // A request that fits a lookaside block is taken from there and needs initializing;
  // IoAllocateIrp returns one already initialized. Destroy handles a null result.
  if (size <= LAS_BLOCK_ROOM) {
    irp = static_cast<PIRP>(g_Lists.RequestPackets->Allocate(size));
    if (irp != nullptr) IoInitializeIrp(irp, size, stackSize);
  } else {
    irp = IoAllocateIrp(stackSize, FALSE);
    if (irp != nullptr) SetFlags(CI_REQUEST_FROM_POOL);
  }
  m_driverRequest = irp;
  return irp;
}
