/*
 * Answers each question about the volume from the filter's context at the moment of the call,
 * keeping no copy.
 */
#include "driver/vol_filter_cache_volume.h"

#include "driver/vol_filter_device.h"
#include "platform/nt/interlocked.h"

PDEVICE_OBJECT CVolFilterCacheVolume::FilterDevice() { return m_context.OwnDevice; }

PDEVICE_OBJECT CVolFilterCacheVolume::LowerDevice() { return CEDevice::LowerDeviceOf(&m_context); }

std::u16string_view CVolFilterCacheVolume::DeviceName() {
  // The stored length is in bytes: 46 bytes make a view of 23 characters.
  return std::u16string_view(m_context.NativeName, m_context.NativeNameLength / sizeof(WCHAR));
}

USHORT CVolFilterCacheVolume::SectorSize() { return m_context.OwnDevice->SectorSize; }

bool CVolFilterCacheVolume::RemovableMedia() { return (m_context.StorageCharacteristics & FILE_REMOVABLE_MEDIA) != 0; }

CStressLevel& CVolFilterCacheVolume::Stress() { return m_context.Load; }

// Any count other than 0 means pending.
bool CVolFilterCacheVolume::ReleasePending() { return ReadNoFence(&m_context.ReleasePending) != 0; }
