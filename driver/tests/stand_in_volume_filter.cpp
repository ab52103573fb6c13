/*
 * Puts a filter device on top of a mounted volume and serves paging and non-cached reads of cached
 * files from a loaded cache; other requests go down unchanged. Dispatch finds the filter through
 * the pointer in its device extension. Read ties the request, the file's entry and the filter
 * together in a context and hands that to the cache. The context comes back through
 * ForwardWithContext when its request has to go to the volume, and a read served from the cache is
 * counted in RegisterCacheRead.
 */
#include "driver/tests/stand_in_volume_filter.h"

#include "platform/nt/bugcheck.h"
#include "platform/nt/io_manager.h"
#include "platform/nt/object_manager.h"

namespace zv::test {

StandInVolumeFilter::StandInVolumeFilter(PDRIVER_OBJECT driver, std::u16string deviceName,
                                         COpenFilesStorage& storage)
    : m_name(std::move(deviceName)), m_storage(storage) {
  // This replaces the table of the whole driver, so each of its devices that gets a request must
  // hold a filter pointer in its extension.
  for (PDRIVER_DISPATCH& entry : driver->MajorFunction) entry = &Dispatch;
  PDEVICE_OBJECT real = zvnt::ReferenceDeviceByName(m_name);
  // The volume must be mounted already: before that the VPB has no file system device to attach
  // to.
  if (real == nullptr || real->Vpb == nullptr || real->Vpb->DeviceObject == nullptr) KeBugCheck(0x7D);
  if (IoCreateDevice(driver, sizeof(StandInVolumeFilter*), nullptr, FILE_DEVICE_DISK_FILE_SYSTEM, 0, FALSE,
                     &m_filter) != STATUS_SUCCESS) {
    KeBugCheck(0x7D);
  }
  *static_cast<StandInVolumeFilter**>(m_filter->DeviceExtension) = this;
  IoAttachDeviceToDeviceStackSafe(m_filter, real->Vpb->DeviceObject, &m_lower);
  ObDereferenceObject(real);
  // The I/O manager sets this flag on a new device, and it is cleared only once the filter is
  // attached and ready for requests.
  m_filter->Flags &= ~DO_DEVICE_INITIALIZING;
  m_stress.Initialize(m_lower->SectorSize);
}

StandInVolumeFilter::~StandInVolumeFilter() {
  IoDetachDevice(m_lower);
  IoDeleteDevice(m_filter);
}

NTSTATUS StandInVolumeFilter::Dispatch(PDEVICE_OBJECT device, PIRP irp) {
  auto* self = *static_cast<StandInVolumeFilter**>(device->DeviceExtension);
  return IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_READ ? self->Read(irp) : self->PassDown(irp);
}

NTSTATUS StandInVolumeFilter::PassDown(PIRP irp) {
  IoSkipCurrentIrpStackLocation(irp);
  return IoCallDriver(m_lower, irp);
}

NTSTATUS StandInVolumeFilter::Read(PIRP irp) {
  PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
  // A read with neither flag is left to the file system, whose cache issues paging reads of its
  // own for what it lacks.
  if (m_caches == nullptr || !(irp->Flags & (IRP_PAGING_IO | IRP_NOCACHE)) || file == nullptr) return PassDown(irp);
  CFileEntry* entry = m_storage.fdLookupItem(file);
  if (entry == nullptr) return PassDown(irp);
  CContextItem* context = CContextItem::Create(this, irp, entry);  // takes the entry's reference
  if (context == nullptr) {
    // No context took the entry over, so the lookup's reference is still ours to drop.
    entry->ReleaseRef();
    return PassDown(irp);
  }
  CDataCacheVolume* cache = nullptr;
  // The parameters are extracted last, only for a read that a cache might serve.
  if (entry->IsCached() && !m_caches->Manager().IsCachingSuspended() && context->ExtractReadParams()) {
    cache = m_caches->FindLoadedCache(entry->CacheKey(0));
  }
  const NTSTATUS status = cache != nullptr ? cache->ReadData(context) : PassDown(irp);
  // The request may be complete by now, so only the saved status is used after this.
  context->Release();
  return status;
}

NTSTATUS StandInVolumeFilter::ForwardWithContext(PIRP request, CContextItem* context) {
  ++Forwards;
  IoCopyCurrentIrpStackLocationToNext(request);
  // The routine runs on success, error and cancel alike, so the context's reference is dropped
  // whatever the outcome.
  IoSetCompletionRoutine(request, &Forwarded, context, TRUE, TRUE, TRUE);
  return IoCallDriver(m_lower, request);
}

NTSTATUS StandInVolumeFilter::Forwarded(PDEVICE_OBJECT, PIRP irp, PVOID context) {
  // With a completion routine set, the pending mark has to be passed up by hand.
  if (irp->PendingReturned) IoMarkIrpPending(irp);
  static_cast<CContextItem*>(context)->Release();
  return STATUS_SUCCESS;
}

void StandInVolumeFilter::RegisterCacheRead(CFileEntry* entry, ULONG bytes) {
  entry->RegisterOperation(FE_OP_READ_FROM_CACHE);
  entry->AddRead(bytes);
  m_caches->Manager().Statistics().CountRead(ReadEvent::CacheRead, bytes);
}

void StandInFilters::EnumVolumes(ENUM_VOLUMES_ROUTINE routine, PVOID argument) {
  for (StandInVolumeFilter* filter : m_filters) routine(filter->FilterDevice(), argument);
}

bool StandInFilters::IsMediaPresent(PDEVICE_OBJECT volume) { return Of(volume) != nullptr; }

// Returns nullptr for a device that is not one of the filters, which IsMediaPresent reports as no
// media.
StandInVolumeFilter* StandInFilters::Of(PDEVICE_OBJECT volume) {
  for (StandInVolumeFilter* filter : m_filters) {
    if (filter->FilterDevice() == volume) return filter;
  }
  return nullptr;
}

}  // namespace zv::test
