/*
 * Builds the driver's fast-I/O table and holds the functions behind it. Most slots come from one
 * template that finds the same slot in the driver below, swaps in the lower device and calls it;
 * FALSE makes the system fall back to a request packet. Reads, writes and locks add their own work
 * around that same pass-on. They depend on what SetFastIoPeers stored: until it supplies a
 * storage, no read is served from a cache and no operation is noted.
 */
#include "driver/fast_io_table.h"

#include <atomic>
#include <tuple>
#include <type_traits>
#include <utility>

#include "driver/ctrl_device.h"
#include "driver/driver_pool.h"
#include "driver/edriver.h"
#include "driver/fast_io_detach.h"
#include "driver/fast_io_read.h"
#include "driver/file_entry.h"
#include "driver/open_files_storage.h"
#include "driver/trace_channel.h"
#include "driver/vol_filter_device.h"

namespace {

// What a fast write and a granted exclusive lock register on the file.
constexpr ULONG FAST_WRITE_OPERATION = 0x00100000;
// Both codes lie outside FE_OP_READ_KINDS, so RegisterOperation stops caching of the file for
// either of them. The write code has the same value as FE_OP_WRITE.
constexpr ULONG FAST_LOCK_OPERATION = FE_OP_TIME_OR_LOCK;

// A call loads each of these it needs once and keeps pointers in locals, so the pointer it tested
// is the one it uses even if SetFastIoPeers runs meanwhile.
std::atomic<bool> g_serveReads{true};
std::atomic<COpenFilesStorage*> g_storage{nullptr};
std::atomic<PFAST_READ_SOURCE> g_readSource{nullptr};

// The function pointer type of a table slot, deduced from the member pointer. The decltype of that
// expression is a reference, which has to be stripped before the type can be returned or matched
// by PassOn.
template <auto Member>
using EntryOf = std::remove_reference_t<decltype(std::declval<FAST_IO_DISPATCH&>().*Member)>;

// The entry at the same place in the table of the driver below `device`, with that lower device; nullptr when
// the device is none of the driver's, has nothing below, or the driver below lacks the entry.
template <auto Member>
EntryOf<Member> LowerEntry(PDEVICE_OBJECT device, PDEVICE_OBJECT* lower) {
  DeviceContext* context = CEDevice::AttachedContextOf(device);
  if (context == nullptr) return nullptr;
  PDEVICE_OBJECT below = CEDevice::LowerDeviceOf(context);
  if (below == nullptr || below->DriverObject == nullptr) return nullptr;
  const FAST_IO_DISPATCH* table = below->DriverObject->FastIoDispatch;
  if (table == nullptr) return nullptr;
  // The offset just past the slot. With 8-byte pointers FastIoRead starts at 16 and ends at 24, so
  // a table that declares a size of 16 does not have it.
  const auto end = static_cast<ULONG>(reinterpret_cast<const char*>(&(table->*Member)) -
                                      reinterpret_cast<const char*>(table) + sizeof(EntryOf<Member>));
  // The size test must come first: a driver may supply a shorter table, and the slot may then lie
  // beyond its memory.
  if (table->SizeOfFastIoDispatch < end || table->*Member == nullptr) return nullptr;
  *lower = below;
  return table->*Member;
}

// An entry that only passes the call on; the device is always its last argument.
template <auto Member, class Entry = EntryOf<Member>>
struct PassOn;
// Recovers the argument list from the slot's own type, so Call has exactly the signature the table
// needs. It matches only slots that return BOOLEAN; using it for a void or NTSTATUS slot does not
// compile.
template <auto Member, class... Args>
struct PassOn<Member, BOOLEAN (*)(Args...)> {
  static BOOLEAN Call(Args... args) {
    // The tuple holds references to the parameters, so assigning to `device` below replaces the
    // last argument that std::apply hands on. Without that swap the lower driver would be called
    // with this driver's device.
    auto all = std::forward_as_tuple(args...);
    PDEVICE_OBJECT& device = std::get<sizeof...(Args) - 1>(all);
    PDEVICE_OBJECT lower = nullptr;
    const auto entry = LowerEntry<Member>(device, &lower);
    if (entry == nullptr) return FALSE;
    device = lower;
    return std::apply(entry, all);
  }
};

// Usable both as a table value and as a direct call, which is how the functions below finish their
// work.
template <auto Member>
constexpr EntryOf<Member> kPassOn = &PassOn<Member>::Call;

// The file's entry on a volume filter, referenced; nullptr for any other device or an untracked file.
CFileEntry* EntryOnVolumeFilter(PFILE_OBJECT file, PDEVICE_OBJECT device) {
  COpenFilesStorage* storage = g_storage.load();
  if (storage == nullptr || file == nullptr || CEDevice::VolumeFilterContextOf(device) == nullptr) return nullptr;
  return storage->fdLookupItem(file);
}

// Serves the read from a memory cache when the setting, the device and the stored peers allow it.
// If anything is absent or the cache declines, the read goes to the driver below with its
// arguments unchanged.
BOOLEAN FastIoRead(PFILE_OBJECT file, PLARGE_INTEGER offset, ULONG length, BOOLEAN wait, ULONG lockKey,
                   PVOID buffer, PIO_STATUS_BLOCK status, PDEVICE_OBJECT device) {
  // A device that is no volume filter yields null, which survives the cast and is tested below.
  auto* volume = static_cast<VolumeFilterContext*>(CEDevice::VolumeFilterContextOf(device));
  COpenFilesStorage* storage = g_storage.load();
  const PFAST_READ_SOURCE sourceOf = g_readSource.load();
  const DriverParts* parts = g_Driver != nullptr ? &g_Driver->Parts() : nullptr;
  if (g_serveReads.load() && volume != nullptr && storage != nullptr && sourceOf != nullptr && parts != nullptr &&
      parts->Cache != nullptr && parts->Loaded != nullptr && file != nullptr && offset != nullptr) {
    if (CReadSourceVolume* source = sourceOf(device)) {
      const bool offlineReader = volume->OfflineReaders.ContainsFileObject(file);
      if (CachedFastRead(*parts->Cache, *parts->Loaded, *storage, *source, offlineReader, file, offset->QuadPart,
                         length, buffer, status)) {
        return TRUE;
      }
    }
  }
  return kPassOn<&FAST_IO_DISPATCH::FastIoRead>(file, offset, length, wait, lockKey, buffer, status, device);
}

BOOLEAN FastIoWrite(PFILE_OBJECT file, PLARGE_INTEGER offset, ULONG length, BOOLEAN wait, ULONG lockKey,
                    PVOID buffer, PIO_STATUS_BLOCK status, PDEVICE_OBJECT device) {
  if (CFileEntry* entry = EntryOnVolumeFilter(file, device)) {
    // Noted before the write goes down, so the file's start pages are already 0 when its data
    // changes and later fast reads do not take the old copy. If the driver below then declines,
    // the file has merely lost its caching.
    entry->RegisterOperation(FAST_WRITE_OPERATION);
    entry->ReleaseRef();
  }
  return kPassOn<&FAST_IO_DISPATCH::FastIoWrite>(file, offset, length, wait, lockKey, buffer, status, device);
}

BOOLEAN FastIoLock(PFILE_OBJECT file, PLARGE_INTEGER offset, PLARGE_INTEGER length, PEPROCESS process, ULONG key,
                   BOOLEAN failImmediately, BOOLEAN exclusive, PIO_STATUS_BLOCK status, PDEVICE_OBJECT device) {
  // Unlike a write, a lock goes down first, because its outcome decides whether to note it.
  // `handled` is tested before the status, since a declined call need not have filled the status
  // block.
  const BOOLEAN handled = kPassOn<&FAST_IO_DISPATCH::FastIoLock>(file, offset, length, process, key, failImmediately,
                                                                 exclusive, status, device);
  // Only a lock the file system granted keeps others from the file.
  if (handled && exclusive && NT_SUCCESS(status->Status)) {
    // `device` is still the filter here: the pass-on replaced only its own copy of the argument.
    if (CFileEntry* entry = EntryOnVolumeFilter(file, device)) {
      entry->RegisterOperation(FAST_LOCK_OPERATION);
      entry->ReleaseRef();
    }
  }
  return handled;
}

BOOLEAN FastIoDeviceControl(PFILE_OBJECT file, BOOLEAN wait, PVOID input, ULONG inputLength, PVOID output,
                            ULONG outputLength, ULONG code, PIO_STATUS_BLOCK status, PDEVICE_OBJECT device) {
  CECtrlDevice* control = CECtrlDevice::Instance();
  // One table serves all devices of the driver object, so calls for the control device arrive here
  // too and are told apart by pointer.
  if (control != nullptr && device == control->Device()) {
    return control->FastDeviceControl(input, inputLength, output, outputLength, code, status);
  }
  return kPassOn<&FAST_IO_DISPATCH::FastIoDeviceControl>(file, wait, input, inputLength, output, outputLength, code,
                                                         status, device);
}

// Written out instead of using the template because the packet's stack location also carries a
// device, which must match the one passed as an argument.
BOOLEAN FastIoQueryOpen(PIRP irp, FILE_NETWORK_OPEN_INFORMATION* information, PDEVICE_OBJECT device) {
  PDEVICE_OBJECT lower = nullptr;
  const auto entry = LowerEntry<&FAST_IO_DISPATCH::FastIoQueryOpen>(device, &lower);
  if (entry == nullptr) return FALSE;
  IoCopyCurrentIrpStackLocationToNext(irp);
  IoGetNextIrpStackLocation(irp)->DeviceObject = lower;
  // Makes the copied location current, as the driver below expects. The skip after the call moves
  // back up whatever the answer, so the caller gets the packet as it gave it: location 5 becomes 4
  // for the call, then 5 again.
  IoSetNextIrpStackLocation(irp);
  const BOOLEAN answer = entry(irp, information, lower);
  IoSkipCurrentIrpStackLocation(irp);
  return answer;
}

void AcquireFileForNtCreateSection(PFILE_OBJECT) {
  etrace.Write(TRACE_ERROR, "AcquireFile: SHOULD NOT BE CALLED\n");
}
void ReleaseFileForNtCreateSection(PFILE_OBJECT) {
  etrace.Write(TRACE_ERROR, "ReleaseFile: SHOULD NOT BE CALLED\n");
}
// Like the three functions after it, this takes or frees no resource; the resource pointer is left
// unwritten.
NTSTATUS AcquireForModWrite(PFILE_OBJECT, PLARGE_INTEGER, PERESOURCE*, PDEVICE_OBJECT) {
  etrace.Write(TRACE_ERROR, "FastAcquireForModWrite: SHOULD NOT BE CALLED\n");
  return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS ReleaseForModWrite(PFILE_OBJECT, PERESOURCE, PDEVICE_OBJECT) {
  etrace.Write(TRACE_ERROR, "FastReleaseForModWrite: SHOULD NOT BE CALLED\n");
  return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS AcquireForCcFlush(PFILE_OBJECT, PDEVICE_OBJECT) {
  etrace.Write(TRACE_ERROR, "FastAcquireForCcFlush:SHOULD NOT BE CALLED\n");
  return STATUS_NOT_IMPLEMENTED;
}
NTSTATUS ReleaseForCcFlush(PFILE_OBJECT, PDEVICE_OBJECT) {
  etrace.Write(TRACE_ERROR, "FastReleaseForCcFlush: SHOULD NOT BE CALLED\n");
  return STATUS_NOT_IMPLEMENTED;
}

}  // namespace

FAST_IO_DISPATCH* CreateFastIoTable() {
  auto* table = static_cast<FAST_IO_DISPATCH*>(ZvAllocatePool(sizeof(FAST_IO_DISPATCH)));
  if (table == nullptr) return nullptr;
  *table = FAST_IO_DISPATCH{};
  // Callers compare this with a slot's end, as LowerEntry does, so it must cover the last slot
  // filled below.
  table->SizeOfFastIoDispatch = sizeof(FAST_IO_DISPATCH);
  // A pass-on slot can be filled whatever the driver below offers: if that driver lacks the entry,
  // the call answers FALSE.
  table->FastIoCheckIfPossible = kPassOn<&FAST_IO_DISPATCH::FastIoCheckIfPossible>;
  table->FastIoRead = &FastIoRead;
  table->FastIoWrite = &FastIoWrite;
  table->FastIoQueryBasicInfo = kPassOn<&FAST_IO_DISPATCH::FastIoQueryBasicInfo>;
  table->FastIoQueryStandardInfo = kPassOn<&FAST_IO_DISPATCH::FastIoQueryStandardInfo>;
  table->FastIoLock = &FastIoLock;
  table->FastIoUnlockSingle = kPassOn<&FAST_IO_DISPATCH::FastIoUnlockSingle>;
  table->FastIoUnlockAll = kPassOn<&FAST_IO_DISPATCH::FastIoUnlockAll>;
  table->FastIoUnlockAllByKey = kPassOn<&FAST_IO_DISPATCH::FastIoUnlockAllByKey>;
  table->FastIoDeviceControl = &FastIoDeviceControl;
  table->AcquireFileForNtCreateSection = &AcquireFileForNtCreateSection;
  table->ReleaseFileForNtCreateSection = &ReleaseFileForNtCreateSection;
  // Not passed on: the notice concerns this driver's own filter, which is removed in response.
  table->FastIoDetachDevice = &FastIoDetachDevice;
  table->FastIoQueryNetworkOpenInfo = kPassOn<&FAST_IO_DISPATCH::FastIoQueryNetworkOpenInfo>;
  table->AcquireForModWrite = &AcquireForModWrite;
  table->MdlRead = kPassOn<&FAST_IO_DISPATCH::MdlRead>;
  table->MdlReadComplete = kPassOn<&FAST_IO_DISPATCH::MdlReadComplete>;
  table->PrepareMdlWrite = kPassOn<&FAST_IO_DISPATCH::PrepareMdlWrite>;
  table->MdlWriteComplete = kPassOn<&FAST_IO_DISPATCH::MdlWriteComplete>;
  table->FastIoReadCompressed = kPassOn<&FAST_IO_DISPATCH::FastIoReadCompressed>;
  table->FastIoWriteCompressed = kPassOn<&FAST_IO_DISPATCH::FastIoWriteCompressed>;
  table->MdlReadCompleteCompressed = kPassOn<&FAST_IO_DISPATCH::MdlReadCompleteCompressed>;
  table->MdlWriteCompleteCompressed = kPassOn<&FAST_IO_DISPATCH::MdlWriteCompleteCompressed>;
  table->FastIoQueryOpen = &FastIoQueryOpen;
  table->ReleaseForModWrite = &ReleaseForModWrite;
  table->AcquireForCcFlush = &AcquireForCcFlush;
  table->ReleaseForCcFlush = &ReleaseForCcFlush;
  return table;
}

// The table must no longer be reachable through the driver object, because the system calls
// straight through it.
void DeleteFastIoTable(FAST_IO_DISPATCH* table) { ZvFreePool(table); }

// Takes no ownership. A null storage turns off both cached reads and notes for later calls; calls
// already running are not waited for, so the previous storage has to outlive them.
void SetFastIoPeers(bool serveReads, COpenFilesStorage* storage, PFAST_READ_SOURCE readSource) {
  g_serveReads.store(serveReads);
  g_storage.store(storage);
  g_readSource.store(readSource);
}
