// CEVolFilterDevice: the filter above a mounted volume of a disk file system. It watches the volume's opens
// (which files they are, the cache file, exclusive and offline opens) and hands every request on to the file
// system, with its own steps before and, through the completion handler, after the file system's work.
#pragma once

#include "driver/client_handles_tracker.h"
#include "driver/filter_device.h"
#include "platform/nt/vpb.h"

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
};
