// A read context: carries one read of a tracked file that a cache may serve (or one user-mode read or write of
// a cache file) from the volume filter through the cache and back. It is reference-counted; the caller's
// request is finished, or handed to the source volume, exactly once, by whoever completes the last part.
#pragma once

#include "driver/cache_buffer.h"
#include "driver/file_entry.h"
#include "driver/io_accounting.h"
#include "driver/read_context_links.h"
#include "driver/stress_level.h"

// Context flags.
constexpr ULONG CI_REQUEST_FROM_POOL = 0x1;    // the driver request came from the general allocator
constexpr ULONG CI_REQUEST_HAS_MDL = 0x2;      // the driver request carries the buffer's MDL
constexpr ULONG CI_DIRECT = 0x4;               // the cache reads straight into the caller's buffer
constexpr ULONG CI_PARAMS_EXTRACTED = 0x8;
constexpr ULONG CI_READ_REDIRECTED = 0x10;     // a cache-file read went to an own buffer
constexpr ULONG CI_WRITE_REDIRECTED = 0x20;    // a cache-file write came from an own buffer
constexpr ULONG CI_SENT_TO_SOURCE = 0x100;     // the load estimator sent the whole read to the source volume

class CContextItem {
 public:
  // Takes over the caller's reference on the entry. nullptr without memory.
  static CContextItem* Create(CReadSourceVolume* source, PIRP request, CFileEntry* entry);
  void AddRef();
  void Release();

  // True when the read can be served from a cache.
  bool ExtractReadParams();
  // True when the caller's buffer has a locked MDL.
  bool LockUserBuffer();
  bool CopyFromBuffer();
  bool CopyToBuffer();
  // The source volume reads the head of the range: the request's length becomes `bytes`, and the caller's
  // request now waits for one more part.
  void SetSourceShare(ULONG bytes);
  void RestoreRequest();
  void MarkPending();
  // A read request for the cache device with `stackSize` locations; nullptr without memory.
  PIRP AllocateDriverRequest(CCHAR stackSize);
  // One part finished. Returns the status for the caller's path (STATUS_PENDING while a part still runs).
  NTSTATUS Complete(NTSTATUS status, ULONG bytes);

  // The switch for user-mode reads and writes of a cache file. The Prepare steps give STATUS_SUCCESS when the
  // request may go down (redirected or untouched); any other status is the one to complete it with, since
  // passing it down unchanged would show or store the wrong bytes.
  NTSTATUS PrepareOrgBufferedRead(ULONGLONG offset, ULONG length);
  bool CompleteOrgBufferedRead(ULONG bytesRead);
  NTSTATUS PrepareOrgBufferedWrite(ULONGLONG offset, ULONG length);
  bool CompleteOrgBufferedWrite();

  // Takes over the reader's reference on the cache volume.
  void AttachCacheVolume(CReadCacheVolume* cache) { m_cacheVolume = cache; }
  CReadCacheVolume* CacheVolume() const { return m_cacheVolume; }

  // The cache part's request, and the source part's of a split read (or of a read handed to the source).
  RequestTracker& Tracker() { return m_tracker; }
  RequestTracker& SourceTracker() { return m_accounting.Tracker; }
  // What the filter's forward to the source volume hands to its completion; its request context is this one.
  IoAccounting* Accounting() { return &m_accounting; }
  CCacheBuffer& Buffer() { return m_buffer; }
  ULONG Flags() const;
  void SetFlags(ULONG flags);
  PIRP Request() const { return m_request; }
  PIRP DriverRequest() const { return m_driverRequest; }
  CFileEntry* Entry() const { return m_entry; }
  CReadSourceVolume* SourceVolume() const { return m_source; }
  LONGLONG ReadOffset() const { return m_readOffset; }
  ULONG RequestedLength() const { return m_requestedLength; }
  ULONG ClippedLength() const { return m_clippedLength; }
  ULONG ExpectedLength() const { return m_expectedLength; }
  void SetExpectedLength(ULONG length) { m_expectedLength = length; }
  ULONG SourceShare() const { return m_sourceShare; }
  ULONG Delivered() const;
  KIRQL CreationIrql() const { return m_creationIrql; }

 private:
  void Destroy();
  bool IsPagingIo() const { return (m_request->Flags & IRP_PAGING_IO) != 0; }
  PFILE_OBJECT RequestFile() const;
  NTSTATUS PassToSource();
  static void PassToSourceWi(ULONG fromWorkItem, PDEVICE_OBJECT device, PVOID context, PVOID);
  PVOID CallerBuffer();

  RequestTracker m_tracker;
  IoAccounting m_accounting;
  LONG m_references;
  LONG m_flags;
  LONG m_completions;
  PIRP m_request;
  CReadSourceVolume* m_source;
  CFileEntry* m_entry;
  LONGLONG m_readOffset;
  ULONG m_requestedLength;
  ULONG m_clippedLength;
  KIRQL m_creationIrql;
  CReadCacheVolume* m_cacheVolume;
  CCacheBuffer m_buffer;
  PIRP m_driverRequest;
  ULONG m_expectedLength;
  ULONG m_sourceShare;
  BOOLEAN m_pendingMarked;
  LONG m_delivered;
  LONG m_firstStatus;
};
