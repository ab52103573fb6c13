/*
 * Answers the cache engine's questions about a volume from the filter's context, reading the
 * values afresh at each call. The link is built in storage inside that context, so it needs no
 * allocation, must be made before the first lookup and must not be used once the context is gone.
 * Reads that the engine sends down take the accounting path with the record of their own context
 * item, while reads served from the cache are counted for the file and in the cache's statistics.
 */
#include "driver/vol_filter_link.h"

#include <new>

#include "driver/context_item.h"
#include "driver/data_cache.h"
#include "driver/edriver.h"
#include "driver/vol_filter_device.h"

CVolFilterLink* VolFilterLinkOf(VolumeFilterContext* volume) {
  // LinkSpace is raw storage in which placement new made the link; launder turns its address into
  // a valid pointer to that object.
  return std::launder(reinterpret_cast<CVolFilterLink*>(volume->LinkSpace));
}

void MakeVolFilterLink(VolumeFilterContext* volume) { new (volume->LinkSpace) CVolFilterLink(volume); }

CReadSourceVolume* ReadSourceOfFilter(PDEVICE_OBJECT device) {
  auto* volume = static_cast<VolumeFilterContext*>(CEDevice::VolumeFilterContextOf(device));
  return volume != nullptr ? VolFilterLinkOf(volume) : nullptr;
}

PDEVICE_OBJECT CVolFilterLink::FilterDevice() { return m_volume->OwnDevice; }

PDEVICE_OBJECT CVolFilterLink::LowerDevice() { return CEDevice::LowerDeviceOf(m_volume); }

CStressLevel& CVolFilterLink::Stress() { return m_volume->Load; }

USHORT CVolFilterLink::SectorSize() { return m_volume->OwnDevice->SectorSize; }

NTSTATUS CVolFilterLink::ForwardWithContext(PIRP request, CContextItem* context) {
  return CEFilterDevice::ForwardWithAccounting(m_volume, request, context->Accounting());
}

void CVolFilterLink::RegisterCacheRead(CFileEntry* entry, ULONG bytes) {
  CEVolFilterDevice::RegisterOperation(m_volume, nullptr, entry, FE_OP_READ_FROM_CACHE, bytes);
  g_Driver->Parts().Cache->Statistics().CountRead(ReadEvent::CacheRead, bytes);
}

std::u16string_view CVolFilterLink::DeviceName() {
  // NativeNameLength counts bytes, so 46 gives 23 characters. The view borrows the context's
  // buffer and must not outlive it.
  return std::u16string_view(m_volume->NativeName, m_volume->NativeNameLength / sizeof(WCHAR));
}

bool CVolFilterLink::RemovableMedia() { return (m_volume->StorageCharacteristics & FILE_REMOVABLE_MEDIA) != 0; }

// The acquire load lets a reader that sees the flag also see what was written before a release
// store of it.
bool CVolFilterLink::ReleasePending() { return __atomic_load_n(&m_volume->ReleasePending, __ATOMIC_ACQUIRE) != 0; }
