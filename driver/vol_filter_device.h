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

// No slot in the volume table: the hint names no slot, so lookups fall back to the serial number.
constexpr USHORT NO_SLOT_HINT = 0xFFFF;
// The longest name the journal takes: a drive letter, a colon, the name and a NUL in 260 characters.
constexpr ULONG TRACKED_NAME_CHARS = 257;
// The longest name made before an open, and the most that the file-system name query asks for.
constexpr ULONG PRE_CREATE_NAME_CHARS = 260;
constexpr ULONG NAME_QUERY_BYTES = 520;
// Larger files are not tracked.
constexpr LONGLONG TRACKED_FILE_SIZE_LIMIT = 0xC800000;  // 200 MiB

// What a create carries from the handler to its completion ("zvcc" list).
enum CreateType : ULONG {
  CREATE_FILE = 0,
  CREATE_OFFLINE_READER = 1,    // the system's own readers: FILE_ATTRIBUTE_OFFLINE in the create
  CREATE_CACHE_FILE = 2,
  CREATE_VOLUME_EXCLUSIVE = 3,  // the volume itself, without write sharing
};
struct CreateContext {
  ULONG Type;
  PUNICODE_STRING Name;  // the name seen before the create, relative to the volume; none when unknown
};

class CEVolFilterDevice {
 public:
  // Called under the driver lock with the VPB of a new mount. True when the filter is attached.
  static bool Initialize(PVPB vpb);
  // Tears the filter down: it leaves the volume table, its cache is released without waiting, it leaves the
  // volume's stack, and its device goes once no request is inside.
  static void Terminate(VolumeFilterContext* context);
  // True when the volume below has a mounted file system with its media.
  static bool IsMediaPresent(VolumeFilterContext* context);
  // The filter as the volume of a cache file, for as long as its device object lives.
  static CCacheVolumeDevice* CacheVolumeOf(VolumeFilterContext* context);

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

  // The name of an open before the file system saw it, made absolute with the related file object; a counted
  // string from non-paged pool, as the open's completion may free it at dispatch level. STATUS_NAME_TOO_LONG
  // beyond PRE_CREATE_NAME_CHARS.
  static NTSTATUS CreateMatchFQName(VolumeFilterContext* context, PFILE_OBJECT file, PUNICODE_STRING* name);
  // The file's upper-case long name within the volume, a new counted string from paged pool; nullptr when it
  // cannot be had or is too long to track. *isStream tells that the open named a stream of the file.
  static PUNICODE_STRING CreateLFNName(VolumeFilterContext* context, PCUNICODE_STRING preCreateName,
                                       PFILE_OBJECT file, bool* isStream);
  // The file's name within the volume as the file system below knows it, into a counted string from paged
  // pool.
  static NTSTATUS QueryFileSystemForFileName(VolumeFilterContext* context, PFILE_OBJECT file, PUNICODE_STRING* name);

  // Notes an operation on a file's entry: reads are counted, a change stops the file's caching and the file
  // leaves the open-file storage; every operation but 0 brings the entry into the journal.
  static void RegisterOperation(VolumeFilterContext* context, PFILE_OBJECT file, CFileEntry* entry, ULONG code,
                                ULONG bytes);
  // The same by file object: nothing happens when the file has no entry.
  static void RegisterOperation(VolumeFilterContext* context, PFILE_OBJECT file, ULONG code, ULONG bytes);
  // A change that reached the file `fileId` on the volume `volumeSerial` without passing the filter (made
  // underneath the daemon's views): treated as a write of it. False when no tracked file has that identity.
  // Passive level.
  static bool RegisterChangeBehind(ULONG volumeSerial, ULONGLONG fileId);
  // The same for every tracked file open on the volume, when the changes behind the filter are not known one by
  // one (they were lost). Returns how many files stopped caching.
  static ULONG RegisterVolumeChangeBehind(ULONG volumeSerial);
  // A change that reached the file `fileId` (0 when events were lost and any file may have changed) without
  // passing the filter, when that may be a loaded cache's own file: a cache whose file changed since its load
  // serves nothing more, nor counts as its volume's cache file when that file was deleted or moved away
  // (`nameGone`). Returns how many caches stopped; pages read from them may be anywhere. Passive level.
  static ULONG RegisterCacheFileChangeBehind(ULONGLONG fileId, bool nameGone);
  // Queues the lookup of the entry's cache positions; the entry keeps FE_LOOKUP_POSITIONS when it cannot.
  static void QueueCachePositionLookup(VolumeFilterContext* context, CFileEntry* entry);
  // Posts the release of the volume's cache to the cache manager.
  static void ReleaseVolumeCache(VolumeFilterContext* context, bool wait, bool deleteMemoryCache);
  static void ReloadVolumeCache(VolumeFilterContext* context);
  // No handle holds the volume for exclusive access any more: it is shown and unlocked, and its cache reloaded.
  static void VolumeReleased(VolumeFilterContext* context);

 private:
  static void FreeCreateContext(CreateContext* create);
  // The post-create work at passive level, inline or from a work item that then completes the create.
  static NTSTATUS OnPostCreateWi(ULONG fromWorkItem, PDEVICE_OBJECT device, PIRP request, PVOID create);
};
