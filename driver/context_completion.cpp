// Finishing a read context: the caller gets the cache's bytes, or the whole request goes to the source volume.
#include "driver/context_item.h"
#include "driver/driver_work_item.h"
#include "driver/trace_channel.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/irql.h"

// Runs once for each part; m_completions starts at 1 and SetSourceShare makes it 2. Status and
// bytes are recorded before the count drops, so the part that brings it to zero sees both results
// and alone decides how the request ends.
NTSTATUS CContextItem::Complete(NTSTATUS status, ULONG bytes) {
  // Zero means no error yet, so a success leaves the slot open and the first other status stays.
  InterlockedCompareExchange(&m_firstStatus, status, 0);
  InterlockedExchangeAdd(&m_delivered, static_cast<LONG>(bytes));
  if (InterlockedDecrement(&m_completions) > 0) return STATUS_PENDING;  // the other part still runs

  status = ReadNoFence(&m_firstStatus);
  // End of file is accepted only when all expected bytes arrived. A short read gets an error
  // status here, which sends it to the source volume below.
  if ((status == STATUS_SUCCESS || status == STATUS_END_OF_FILE) && Delivered() < m_expectedLength) {
    etrace.Write(TRACE_WARNING, "CContextItem:Complete: Read size %lu mismatch %lu\n", Delivered(), m_expectedLength);
    status = STATUS_INFO_LENGTH_MISMATCH;
  }
  if (m_request == nullptr) return status;  // a prefetch

  if (status == STATUS_SUCCESS || status == STATUS_END_OF_FILE) {
    if (m_entry == nullptr || !m_entry->IsCached()) {
      etrace.Write(TRACE_WARNING, "CContextItem:Complete: Cache handle reset during read\n");
    } else if (CopyFromBuffer()) {
      // Must come before the position update below, since it puts the position back to the read's
      // start: offset 4096 with 512 clipped bytes then ends at 4608.
      RestoreRequest();
      PFILE_OBJECT file = RequestFile();
      if (m_clippedLength != 0 && !IsPagingIo() && file != nullptr) {
        file->Flags |= FO_FILE_FAST_IO_READ;
        if (file->Flags & FO_SYNCHRONOUS_IO) file->CurrentByteOffset.QuadPart = m_readOffset + m_clippedLength;
      }
      m_entry->SetRequestor(IoGetRequestorProcessId(m_request));
      m_source->RegisterCacheRead(m_entry, m_clippedLength);
      const bool pending = m_pendingMarked;
      m_request->IoStatus.Status = status;
      m_request->IoStatus.Information = m_clippedLength;
      IoCompleteRequest(m_request, IO_NO_INCREMENT);
      return pending ? STATUS_PENDING : status;
    }
  }
  return PassToSource();
}

NTSTATUS CContextItem::PassToSource() {
  AddRef();  // taken by the forward's completion, or dropped below
  // A completion may run at a higher IRQL than the caller did; the forward is then left to a
  // worker thread.
  if (KeGetCurrentIrql() <= m_creationIrql) {
    RestoreRequest();
    NTSTATUS forwarded = m_source->ForwardWithContext(m_request, this);
    return m_pendingMarked ? STATUS_PENDING : forwarded;
  }
  etrace.Write(TRACE_INFORMATION, "CContextItem:Complete: Pending PassThrough due to high IRQL\n");
  // Marked before queueing, because the worker may finish the request before this method returns
  // STATUS_PENDING.
  MarkPending();
  if (!CWorkItem::PendExecution(m_source->FilterDevice(), &PassToSourceWi, this, nullptr, CriticalWorkQueue)) {
    etrace.Write(TRACE_ERROR,
                 "CContextItem:Complete: Cannot pend PassThrough, have to return error STATUS_FILE_CORRUPT_ERROR\n");
    PIRP request = m_request;
    Release();
    request->IoStatus.Status = STATUS_FILE_CORRUPT_ERROR;
    request->IoStatus.Information = 0;
    IoCompleteRequest(request, IO_NO_INCREMENT);
  }
  return STATUS_PENDING;
}

void CContextItem::PassToSourceWi(ULONG, PDEVICE_OBJECT, PVOID context, PVOID) {
  auto* self = static_cast<CContextItem*>(context);
  // The lower device may be gone when the worker runs. No forward then takes over the reference,
  // so it is dropped here.
  if (self->m_source->HasLowerDevice()) {
    self->RestoreRequest();
    self->m_source->ForwardWithContext(self->m_request, self);
    return;
  }
  PIRP request = self->m_request;
  self->Release();
  request->IoStatus.Status = STATUS_FILE_CORRUPT_ERROR;
  request->IoStatus.Information = 0;
  IoCompleteRequest(request, IO_NO_INCREMENT);
}
