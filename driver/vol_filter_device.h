// CEVolFilterDevice: the filter above a mounted volume of a disk file system. It watches the volume's opens
// (which files they are, the cache file, exclusive and offline opens) and hands every request on to the file
// system, with its own steps before and, through the completion handler, after the file system's work.
#pragma once

#include "driver/client_handles_tracker.h"
#include "driver/filter_device.h"
#include "driver/vol_filter_link.h"
#include "platform/nt/vpb.h"

class CFileEntry;

constexpr ULONG NATIVE_NAME_CHARS = 64;

struct VolumeFilterContext : FilterContext {
  WCHAR NativeName[NATIVE_NAME_CHARS + 1];  // "\Device\...", NUL-terminated
  USHORT NativeNameLength;                  // bytes
  ULONG Vsn;
  USHORT SlotHint;               // from the volume table
  ULONG StorageCharacteristics;  // of the volume's real device
  UCHAR Locked;                  // locked or dismounted for exclusive access
  LONG ReleasePending;           // cache releases posted and not yet done
  CClientHandlesTracker OfflineReaders;    // opened with FILE_ATTRIBUTE_OFFLINE
  CClientHandlesTracker ExclusiveHandles;  // hold the volume for exclusive access
  CClientHandlesTracker CacheExtenders;    // grew the cache file
  // Room for the filter's CVolFilterLink, which is not trivially destructible; its destructor has nothing to do.
  alignas(CVolFilterLink) BYTE LinkSpace[sizeof(CVolFilterLink)];
};

class CEVolFilterDevice {
 public:
  // Called under the driver lock with the VPB of a new mount. True when the filter is attached.
  static bool Initialize(PVPB vpb);
  // Tears the filter down: it leaves the volume's stack, and its device goes once no request is inside.
  static void Terminate(VolumeFilterContext* context);

  // The request handlers, one per major code the filter acts on.
  static NTSTATUS Create(DeviceContext* context, PIRP request);
  static NTSTATUS Close(DeviceContext* context, PIRP request);
  static NTSTATUS Read(DeviceContext* context, PIRP request);
  static NTSTATUS Write(DeviceContext* context, PIRP request);
  static NTSTATUS SetInformation(DeviceContext* context, PIRP request);
  static NTSTATUS FileSystemControl(DeviceContext* context, PIRP request);
  static NTSTATUS LockControl(DeviceContext* context, PIRP request);
  static NTSTATUS Cleanup(DeviceContext* context, PIRP request);
  static NTSTATUS Pnp(DeviceContext* context, PIRP request);

  // The completion handler: the completion step of the completed request's major code.
  static NTSTATUS PostOperation(DeviceContext* context, PIRP request, PVOID completionContext);
  // The completion steps; each returns what the completion routine returns.
  static NTSTATUS PostCreate(VolumeFilterContext* context, PIRP request, PVOID completionContext);
  static NTSTATUS PostClose(VolumeFilterContext* context, PIRP request, PVOID completionContext);
  static NTSTATUS PostRead(VolumeFilterContext* context, PIRP request, PVOID completionContext);
  static NTSTATUS PostWrite(VolumeFilterContext* context, PIRP request, PVOID completionContext);
  static NTSTATUS PostSetInformation(VolumeFilterContext* context, PIRP request, PVOID completionContext);
  static NTSTATUS PostFileSystemControl(VolumeFilterContext* context, PIRP request, PVOID completionContext);
  static NTSTATUS PostLockControl(VolumeFilterContext* context, PIRP request, PVOID completionContext);
  static NTSTATUS PostCleanup(VolumeFilterContext* context, PIRP request, PVOID completionContext);

  // Notes an operation on a file's entry: reads are counted, a change stops the file's caching and the file
  // leaves the open-file storage; every operation but 0 brings the entry into the journal.
  static void RegisterOperation(VolumeFilterContext* context, PFILE_OBJECT file, CFileEntry* entry, ULONG code,
                                ULONG bytes);
  // The same by file object: nothing happens when the file has no entry.
  static void RegisterOperation(VolumeFilterContext* context, PFILE_OBJECT file, ULONG code, ULONG bytes);
  // Queues the lookup of the entry's cache positions; the entry keeps FE_LOOKUP_POSITIONS when it cannot.
  static void QueueCachePositionLookup(VolumeFilterContext* context, CFileEntry* entry);
  // Posts the release of the volume's cache to the cache manager.
  static void ReleaseVolumeCache(VolumeFilterContext* context, bool wait, bool deleteMemoryCache);
  static void ReloadVolumeCache(VolumeFilterContext* context);
};
