// Finding a file in a loaded cache and serving its reads: from the cache, split with the file's own volume, or
// handed back to it.
#include <cstring>

#include "driver/context_item.h"
#include "driver/data_cache_volume.h"
#include "driver/media_test.h"
#include "driver/scramble_table.h"
#include "driver/time_base.h"
#include "driver/trace_channel.h"
#include "platform/nt/fcb_header.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/mdl.h"
#include "platform/nt/system_thread.h"

namespace {

// Smallest part the source volume may get in a split. The cache's part must be larger than this
// too, measured before the share is rounded up to the source's sector size.
constexpr ULONG kSplitMinShare = 4096;
constexpr ULONG kSynchronousSplitBonus = 4096;

// Divides instead of masking, so "to" need not be a power of two, but it must not be 0.
// RoundUp(5000, 4096) gives 8192, and an exact multiple stays as it is.
ULONGLONG RoundUp(ULONGLONG n, ULONGLONG to) { return (n + to - 1) / to * to; }

// Copies the hash out because the table starts at a byte offset in the directory and need not be
// aligned. The index is widened before multiplying so the byte offset cannot wrap at 32 bits.
// There is no bounds check: callers keep the index below EntryCount().
std::uint32_t HashAt(const BYTE* table, ULONG index) {
  std::uint32_t hash;
  std::memcpy(&hash, table + ULONGLONG(index) * sizeof hash, sizeof hash);
  return hash;
}

// The paging flags are tested before the file object, because a paging read can be asynchronous
// even on a file opened for synchronous I/O.
bool IsSynchronous(PIRP irp) {
  if (irp->Flags & IRP_SYNCHRONOUS_PAGING_IO) return true;
  if (irp->Flags & IRP_PAGING_IO) return false;
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  return file != nullptr && (file->Flags & FO_SYNCHRONOUS_IO);
}

}  // namespace

// An entry matches on name hash, file id and drive letter together. The first match decides: if
// CheckGetCachePosition refuses it, the search does not go on to another entry.
bool CDataCacheVolume::FindInDirectory(CFileEntry* entry, LONG* slot) {
  const ULONG n = EntryCount();
  const BYTE* hashes = m_directory + m_nameHashOffset;
  const std::uint32_t h = entry->NameHash();
  const ULONGLONG id = entry->FileId();
  auto decide = [&](ULONG i) {
    return CheckGetCachePosition(Entry(i), entry->LastWriteTime(), entry->ChangeTime(), entry->FileSize(), slot);
  };
  // With no entries, n - 1 in the sorted search below would wrap around to a huge index.
  if (n == 0 || m_rowDrives == nullptr) return false;
  const WCHAR drive = m_manager.DriveLetterOf(entry->VolumeHint(), entry->VolumeSerial());
  if (drive == 0) {
    etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:FindInDirectory: The file's drive is not known\n");
    return false;
  }
  auto same = [&](ULONG i) { return Entry(i)->FileId == id && m_rowDrives[i] == drive; };
  if (Header()->Flags & zv::CF_SORTED) {
    if (HashAt(hashes, 0) > h || HashAt(hashes, n - 1) < h) return false;
    ULONG lo = 0, hi = n - 1, mid = (lo + hi) / 2;
    // Throughout the loop the hash at hi is not below h, and the one at lo is below h unless lo is
    // still 0. It stops once mid falls on lo, so lo ends on the first match or just before it. For
    // hashes 2, 5, 5, 9 and h = 5, hi drops to 1 and lo stays 0; the step below then starts at
    // index 1, the first 5.
    while (lo < mid) {
      if (HashAt(hashes, mid) < h) {
        lo = mid;
      } else {
        hi = mid;
      }
      mid = (lo + hi) / 2;
    }
    // Different files can share a hash, so the whole run of equal hashes is tried.
    for (ULONG i = lo + (HashAt(hashes, lo) < h ? 1 : 0); i < n && HashAt(hashes, i) == h; ++i) {
      if (same(i)) return decide(i);
    }
    return false;
  }
  // An unsorted table is walked from the end, so if a file has several entries the last one wins.
  // The test-then-decrement form lets the unsigned index stop at 0.
  for (ULONG i = n; i-- > 0;) {
    if (HashAt(hashes, i) == h && same(i)) return decide(i);
  }
  return false;
}

// Accepts the entry only if write time, size and change time fit, and then publishes its start
// page in the slot. A mismatch, or a slot reset meanwhile, passes the entry to
// DisableEntryCaching; one whose stored time is already 0 is just refused.
bool CDataCacheVolume::CheckGetCachePosition(zv::CacheEntry* cacheEntry, LONGLONG lastWriteTime, LONGLONG changeTime,
                                             LONGLONG fileSize, LONG* slot) {
  const ULONGLONG entryTime = cacheEntry->LastWriteTime;
  if (entryTime == 0) {
    etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:CheckGetCachePosition: Entry is disabled\n");
    return false;
  }
  const char* failure = nullptr;
  if (entryTime != static_cast<ULONGLONG>(lastWriteTime)) {
    failure = "CDataCacheVolume:CheckGetCachePosition: Wrong time\n";
  } else if (cacheEntry->FileSize != static_cast<ULONGLONG>(fileSize)) {
    failure = "CDataCacheVolume:CheckGetCachePosition: Wrong size\n";
  } else if (ChangedSinceBuild(changeTime)) {
    failure = "CDataCacheVolume:CheckGetCachePosition: Changed since the cache was built\n";
  } else {
    // The slot must be nonzero on arrival; 0 means the file was modified during the lookup. The
    // exchange stores the page only if the slot still holds the value just seen. If it held -1 and
    // another thread sets 0 in between, the exchange returns 0, the slot keeps that 0 and the
    // entry is refused, so the reset is not overwritten.
    const LONG seen = __atomic_load_n(slot, __ATOMIC_SEQ_CST);
    if (seen == 0) {
      failure = "CDataCacheVolume:CheckGetCachePosition: Modification detected during check\n";
    } else if (InterlockedCompareExchange(slot, static_cast<LONG>(cacheEntry->StartPage), seen) != seen) {
      failure = "CDataCacheVolume:CheckGetCachePosition: Modification detected during check 2\n";
    }
  }
  if (failure == nullptr) return true;
  etrace.Write(TRACE_INFORMATION, failure);
  DisableEntryCaching(cacheEntry);
  return false;
}

bool CDataCacheVolume::ChangedSinceBuild(LONGLONG changeTime) const {
  // Copies are made before the build time is stamped or while it holds, so a later change time is a change
  // the copy may not have; 0 on either side tells nothing.
  const ULONGLONG built = Header()->BuildTime;
  return changeTime > 0 && built != 0 && static_cast<ULONGLONG>(changeTime) > built;
}

// Only a snapshot, with no lock held. ReadData asks on entry and IssueRequest asks again, since a
// queued read may have waited in between.
bool CDataCacheVolume::ReleaseRequested() const { return !m_manager.CachingOn() || m_volume->ReleasePending(); }

bool CDataCacheVolume::PreferFirst(CDataCacheVolume* first, CDataCacheVolume* second, ULONG length) {
  return CStressLevel::PreferFirst(first->m_volume->Stress(), second->m_volume->Stress(), length);
}

void CDataCacheVolume::CompleteFetch(CCacheBuffer* buffer, ULONG delivered) {
  if (m_memCache != nullptr) m_memCache->CompleteFetch(buffer, delivered);
}

// Only an asynchronous read on a memory cache goes to the queue; the others run in the caller's
// thread. The user buffer is locked before queueing because the caller's addresses mean nothing in
// another process.
NTSTATUS CDataCacheVolume::ReadData(CContextItem* context) {
  context->AttachCacheVolume(this);
  if (ReleaseRequested()) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:ReadData: Release is requested for volume\n");
    return context->Complete(STATUS_WRONG_VOLUME, 0);
  }
  const bool synchronous = IsSynchronous(context->Request());
  if (!IsMemoryCache() || synchronous) return PerformRead(synchronous, context);
  if (!context->LockUserBuffer()) return context->Complete(STATUS_LOCK_NOT_GRANTED, 0);
  // Marked before queueing, because the queued read may finish the request before Queue returns.
  // The extra reference belongs to the queue: QueuedRead drops it, or this method does when
  // queueing fails.
  context->MarkPending();
  context->AddRef();
  if (!m_readQueue->Queue(context)) {
    context->Release();
    return context->Complete(STATUS_NO_MEMORY, 0);
  }
  return STATUS_PENDING;
}

// The status of PerformRead is dropped here; the outcome reaches the caller through the context's
// Complete.
void CDataCacheVolume::QueuedRead(PVOID self, PVOID message) {
  auto* context = static_cast<CContextItem*>(message);
  static_cast<CDataCacheVolume*>(self)->PerformRead(false, context);
  context->Release();
}

// Turns the file offset into a position in the cache file, then chooses among memory, the cache's
// volume, a split with the source, or handing the read back. Refusals also go through
// context->Complete, so callers need not complete the request themselves.
NTSTATUS CDataCacheVolume::PerformRead(bool synchronous, CContextItem* context) {
  CFileEntry* entry = context->Entry();
  const ULONG length = context->ClippedLength();
  const ULONGLONG offset = static_cast<ULONGLONG>(context->ReadOffset());
  const ULONGLONG key = CacheKey();
  // An entry can hold start pages for two caches; the slot whose key equals this cache's is used.
  // No match, or a negative page, becomes page 0, which the data area test below turns away when
  // the data starts further in. Page 3 with 4096-byte pages and offset 100 gives position 12388.
  LONG page = entry->CacheKey(0) == key ? entry->StartPage(0) : entry->CacheKey(1) == key ? entry->StartPage(1) : 0;
  if (page < 0) page = 0;
  const ULONGLONG position = offset + ULONGLONG(page) * m_pageSize;
  // A copy must lie in the data area, whole: reading past the file's end would hand over bytes never read.
  if (position - offset < m_dataStart || position + length > m_fileSize) {
    etrace.Write(TRACE_INFORMATION,
                 "CDataCacheVolume:CalculateCacheFileOffset: Wrong cache file offset, cache handle reset or invalid\n");
    return context->Complete(STATUS_INVALID_HANDLE, 0);
  }
  const ULONG fetchFlags = (synchronous ? MC_FETCH_SYNCHRONOUS : 0) | MC_FETCH_LOAD;
  CCacheBuffer* buffer = m_memCache->PrepareFetch(position, length, fetchFlags, &context->Buffer());
  if (buffer == nullptr) return context->Complete(STATUS_WRONG_COMPARTMENT, 0);

  // For a cache held in memory the device is read only for what is not there yet. A device length
  // of 0 means nothing has to be loaded, and the read completes at once. Such reads are not split.
  if (m_memCache->IsInMemory()) {
    context->SetExpectedLength(buffer->UsefulLength());
    if (buffer->DeviceLength() == 0) return context->Complete(STATUS_SUCCESS, 0);
    if (!IsMediaPresentForFile(m_mainFile)) return context->Complete(STATUS_WRONG_VOLUME, 0);
    if (!context->LockUserBuffer()) return context->Complete(STATUS_LOCK_NOT_GRANTED, 0);
    return IssueRequest(synchronous, context);
  }

  CReadSourceVolume* source = context->SourceVolume();
  const ULONG sourceSector = source->SectorSize();
  const ULONG cacheSector = m_volume->SectorSize();
  // Bytes from the start of the read that the source volume should deliver; the cache delivers the
  // rest. In power save mode it stays 0, so the cache serves the whole read.
  ULONG share = 0;
  bool split = false;
  if (!m_manager.PowerSaveMode()) {
    LONG inFlight = 0;
    share = CStressLevel::Split(source->Stress(), m_volume->Stress(), length, &inFlight);
    split = inFlight <= 2 && length >= SPLIT_MIN_LENGTH && share >= kSplitMinShare && share < length - kSplitMinShare;
    // A synchronous reader's split moves a further 4096 bytes to the source, and is dropped if the
    // cache would keep too little. With length 65536 and share 20000 the share becomes 24096, then
    // 24576 after rounding to 512-byte sectors, leaving 40960 for the cache.
    if (split && synchronous) {
      if (share < length - 2 * kSynchronousSplitBonus) {
        share += kSynchronousSplitBonus;
      } else {
        split = false;
      }
    }
    if (split) {
      // The source reads whole sectors. If rounding takes up the full length there is nothing left
      // to split, and the large share then sends the read to the source below.
      share = static_cast<ULONG>(RoundUp(share, sourceSector));
      split = share < length;
    }
  }
  // Without a split, the side with the larger share takes the whole read. With length 8192 and
  // share 5000 the cache's part is too small to split, and 5000 is above 4096, so the read goes
  // back to the source, marked by the flag.
  if (!split && share > length / 2) {
    context->SetFlags(CI_SENT_TO_SOURCE);
    return context->Complete(STATUS_DATA_OVERRUN, 0);
  }
  if (!split) share = 0;

  // The cache's part is widened to whole sectors. With head 12388, tail 1000 and 512-byte sectors,
  // the device read starts at 12288 and covers 1100 bytes rounded up to 1536.
  const ULONGLONG head = position + share;
  const ULONGLONG aligned = head / cacheSector * cacheSector;
  const ULONG tail = length - share;
  const ULONG deviceLength = static_cast<ULONG>(RoundUp(tail + (head - aligned), cacheSector));
  PIRP request = context->Request();
  const ULONG callerLength = IoGetCurrentIrpStackLocation(request)->Parameters.Read.Length;
  // The caller's memory can take the device read directly only if the data starts on a sector
  // boundary and the rounded length fits what the caller asked for. A read clipped to 1000 bytes
  // rounds to 1024: that fits a 4096-byte request, but would overrun a 1000-byte one.
  if (!split && !m_scrambled && aligned == head && deviceLength <= callerLength) {
    if (!context->LockUserBuffer()) return context->Complete(STATUS_LOCK_NOT_GRANTED, 0);
    PMDL mdl = request->MdlAddress;
    buffer->LendCallerBuffer(mdl, MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
    buffer->SetDeviceRange(aligned, deviceLength, m_fileSize);
    context->SetFlags(CI_DIRECT);
  } else {
    buffer->SetRequestedRange(head, tail);
    buffer->SetDeviceRange(aligned, deviceLength, m_fileSize);
    if (!buffer->AllocateOwnBuffer()) return context->Complete(STATUS_NO_MEMORY, 0);
  }
  context->SetExpectedLength(buffer->UsefulLength());
  if (!IsMediaPresentForFile(m_mainFile)) return context->Complete(STATUS_WRONG_VOLUME, 0);
  if (!context->LockUserBuffer()) return context->Complete(STATUS_LOCK_NOT_GRANTED, 0);
  if (!split) return IssueRequest(synchronous, context);

  // Looked up before the cache part is issued, while the read can still be refused as a whole.
  PDEVICE_OBJECT sourceLower = source->LowerDevice();
  if (sourceLower == nullptr) return context->Complete(STATUS_WRONG_VOLUME, 0);
  context->SetSourceShare(share);
  // Taken before either part is sent and stored over the source tracker's own start time, so the
  // time spent issuing the cache part counts for the source too.
  const LONGLONG issued = TimeBaseNow();
  // Issued as asynchronous even for a synchronous reader, so both parts run at the same time. A
  // failure in here reaches the context through Complete, which is why the result is not looked
  // at.
  IssueRequest(false, context);
  context->MarkPending();
  IoCopyCurrentIrpStackLocationToNext(request);
  IoSetCompletionRoutine(request, &SplitOriginalReadCompletionRoutine, context, TRUE, TRUE, TRUE);
  RequestTracker& tracker = context->SourceTracker();
  tracker.Start(source->Stress(), RequestKind::Read, share);
  tracker.StartTime = issued;
  // One reference per completion routine: this one is dropped by
  // SplitOriginalReadCompletionRoutine, the one taken in IssueRequest by ReadCompletionRoutine.
  context->AddRef();
  IoCallDriver(sourceLower, request);
  return STATUS_PENDING;
}

// Sends the device range held in the context's buffer to the volume under the cache, on a request
// of the driver's own. That range must be set beforehand. Once the request is sent, STATUS_PENDING
// is returned whatever the lower driver answers, because ReadCompletionRoutine reports the
// outcome.
NTSTATUS CDataCacheVolume::IssueRequest(bool synchronousReader, CContextItem* context) {
  if (ReleaseRequested()) {
    etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:IssueRequest: Release is requested for volume\n");
    return context->Complete(STATUS_WRONG_VOLUME, 0);
  }
  PDEVICE_OBJECT lower = m_volume->LowerDevice();
  if (lower == nullptr) {
    etrace.Write(TRACE_ERROR, "CDataCacheVolume:IssueRequest: No lower device\n");
    return context->Complete(STATUS_WRONG_VOLUME, 0);
  }
  PIRP irp = context->AllocateDriverRequest(lower->StackSize);
  if (irp == nullptr) {
    etrace.Write(TRACE_WARNING, "CDataCacheVolume:IssueRequest: No memory for IRP\n");
    return context->Complete(STATUS_NO_MEMORY, 0);
  }
  CCacheBuffer& buffer = context->Buffer();
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction = IRP_MJ_READ;
  // Lets the read through even while the volume is flagged for verification.
  next->Flags = SL_OVERRIDE_VERIFY_VOLUME;
  next->FileObject = synchronousReader ? m_syncFile : m_asyncFile;
  next->Parameters.Read.ByteOffset.QuadPart = static_cast<LONGLONG>(buffer.DeviceFilePosition());
  next->Parameters.Read.Length = buffer.DeviceLength();
  irp->MdlAddress = buffer.DeviceMdl();
  irp->UserBuffer = buffer.DeviceBytes();
  PIRP request = context->Request();
  if (request != nullptr) irp->Tail.Overlay.OriginalFileObject = IoGetCurrentIrpStackLocation(request)->FileObject;
  // CI_DIRECT is set only in PerformRead, after the caller's request was used there, so request is
  // not null in this branch. The data lands in the caller's pages, so its thread, mode and paging
  // flags are carried over. Otherwise the read is the driver's own kernel-mode paging read.
  if (context->Flags() & CI_DIRECT) {
    irp->Tail.Overlay.Thread = request->Tail.Overlay.Thread;
    irp->RequestorMode = request->RequestorMode;
    irp->Flags = IRP_NOCACHE | (request->Flags & (IRP_READ_OPERATION | IRP_PAGING_IO | IRP_SYNCHRONOUS_PAGING_IO));
  } else {
    irp->Tail.Overlay.Thread = PsGetCurrentThread();
    irp->RequestorMode = KernelMode;
    irp->Flags = IRP_NOCACHE | IRP_PAGING_IO | (synchronousReader ? IRP_SYNCHRONOUS_PAGING_IO : 0);
  }
  if (irp->MdlAddress != nullptr) context->SetFlags(CI_REQUEST_HAS_MDL);
  IoSetCompletionRoutine(irp, &ReadCompletionRoutine, context, TRUE, TRUE, TRUE);
  // Marking, tracking and the reference must precede IoCallDriver, since the completion routine
  // can run before that call returns.
  if (request != nullptr) context->MarkPending();
  context->Tracker().Start(m_volume->Stress(), RequestKind::Read, buffer.DeviceLength());
  context->AddRef();
  IoCallDriver(lower, irp);
  return STATUS_PENDING;
}

NTSTATUS CDataCacheVolume::ReadCompletionRoutine(PDEVICE_OBJECT, PIRP irp, PVOID parameter) {
  auto* context = static_cast<CContextItem*>(parameter);
  auto* self = static_cast<CDataCacheVolume*>(context->CacheVolume());
  const NTSTATUS status = irp->IoStatus.Status;
  // A failed read counts as 0 bytes for the tracker, the statistics and the context.
  const ULONG bytes = NT_SUCCESS(status) ? static_cast<ULONG>(irp->IoStatus.Information) : 0;
  if (context->Flags() & CI_REQUEST_HAS_MDL) irp->MdlAddress = nullptr;  // the context's buffer owns it
  context->Tracker().Finish(bytes);
  if (self->IsMemoryCache()) {
    self->m_manager.CountRead(ReadEvent::UntrackedRead, bytes);  // it filled RAM, it served nobody
  }
  // Must happen before Complete, which lets the read finish with these bytes.
  if (self->m_scrambled) ScrambleBuffer(&context->Buffer(), bytes);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:ReadCompletionRoutine: Cache read error (0x%08lX) read %lu bytes\n",
                 status, bytes);
  }
  // Release comes last because it may drop the final reference. The returned status stops the I/O
  // manager from processing the driver's own request any further.
  context->Complete(status, bytes);
  context->Release();
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Here the request is the caller's own. Returning STATUS_MORE_PROCESSING_REQUIRED keeps it from
// finishing while the cache part may still be running; both completion routines report to the
// context instead.
NTSTATUS CDataCacheVolume::SplitOriginalReadCompletionRoutine(PDEVICE_OBJECT, PIRP irp, PVOID parameter) {
  auto* context = static_cast<CContextItem*>(parameter);
  auto* self = static_cast<CDataCacheVolume*>(context->CacheVolume());
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  const NTSTATUS status = irp->IoStatus.Status;
  const ULONG bytes = NT_SUCCESS(status) ? static_cast<ULONG>(irp->IoStatus.Information) : 0;
  context->SourceTracker().Finish(bytes);
  self->m_manager.CountRead(ReadEvent::SplitRead, bytes);
  if (!NT_SUCCESS(status)) {
    etrace.Write(TRACE_INFORMATION,
                 "CDataCacheVolume:SplitOriginalReadCompletionRoutine: Read error (0x%08lX) read %lu bytes\n", status,
                 bytes);
  }
  // A source that delivers less than its share fails its part even when its status is success:
  // 20480 bytes for a share of 24576 give a mismatch. A failed read counts as 0 bytes, so it is
  // reported as a mismatch too.
  context->Complete(bytes < context->SourceShare() ? STATUS_INFO_LENGTH_MISMATCH : status, 0);
  context->Release();
  return STATUS_MORE_PROCESSING_REQUIRED;
}

// Serves a read without a request packet, by copying straight from the memory cache. Returning
// false is not an error: it tells the I/O manager to take the ordinary request path.
bool CDataCacheVolume::FastReadData(CReadSourceVolume* source, CFileEntry* entry, PFILE_OBJECT file, LONGLONG offset,
                                    ULONG length, PVOID buffer, PIO_STATUS_BLOCK status) {
  if (ReleaseRequested()) {
    etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:FastReadData: Release is requested for volume\n");
    return false;
  }
  if (offset == FILE_USE_FILE_POINTER_POSITION) offset = file->CurrentByteOffset.QuadPart;
  const LONGLONG size = entry->FileSize();
  // After this test size - offset is at least 1, so the clipping below cannot go negative. A
  // 10000-byte file read at 8000 for 4096 bytes is clipped to 2000.
  if (size <= 0 || offset < 0 || offset >= size) return false;
  // Only the bytes of this file: the copy's neighbours in the cache are other files.
  const ULONG clipped = static_cast<ULONG>(ULONGLONG(length) < ULONGLONG(size - offset) ? length : size - offset);
  if (clipped == 0) return false;
  LONG page = entry->StartPage(0);
  if (page < 0) page = 0;
  const ULONGLONG position = ULONGLONG(page) * m_pageSize + static_cast<ULONGLONG>(offset);
  if (position - static_cast<ULONGLONG>(offset) < m_dataStart || position + clipped > m_fileSize) {
    etrace.Write(TRACE_INFORMATION, "CDataCacheVolume:FastReadData: Cache handle reset or invalid\n");
    return false;
  }
  auto* header = static_cast<PFSRTL_COMMON_FCB_HEADER>(file->FsContext);
  // A questionable stream would need the file system's own check, which this path does not make.
  if (header == nullptr || !(header->Flags & FSRTL_FLAG_ADVANCED_HEADER) ||
      header->IsFastIoPossible != FastIoIsPossible) {
    return false;
  }
  // Unlike PerformRead, this does not pass MC_FETCH_LOAD and has no context buffer to offer; a
  // null result leaves the read to the ordinary path.
  CCacheBuffer* fetched = m_memCache->PrepareFetch(position, clipped, MC_FETCH_SYNCHRONOUS, nullptr);
  if (fetched == nullptr) return false;
  std::memcpy(buffer, fetched->RequestedBytes(), clipped);
  bool served = false;
  // Checked after the copy, because the entry may be reset while bytes are being copied. In that
  // case the read is reported as not served and the caller's buffer is filled again by the
  // ordinary path.
  if (entry->IsCached()) {
    file->Flags |= FO_FILE_FAST_IO_READ;
    // Only a synchronous file object keeps a current position, so only then is it moved past the
    // bytes read.
    if (file->Flags & FO_SYNCHRONOUS_IO) file->CurrentByteOffset.QuadPart = offset + clipped;
    entry->SetRequestor(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(PsGetCurrentProcessId())));
    source->RegisterCacheRead(entry, clipped);
    status->Status = STATUS_SUCCESS;
    status->Information = clipped;
    served = true;
  } else {
    etrace.Write(TRACE_WARNING, "CDataCacheVolume:FastReadData: Cache handle reset on during read\n");
  }
  // Each buffer PrepareFetch returned is given back here, whether the read was served or not.
  m_memCache->CompleteFetch(fetched, clipped);
  return served;
}
