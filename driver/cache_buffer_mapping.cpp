// A memory cache's data area: the part of a transfer that lies in unmanaged RAM is mapped as I/O space for the
// duration of the transfer, the rest is a partial MDL of the managed pages.
#include <algorithm>
#include <cstring>

#include "driver/cache_buffer.h"
#include "driver/driver_pool.h"
#include "platform/nt/physical_mappings.h"

bool CCacheBuffer::MapRange(ULONG copyMode, PMDL pages, ULONGLONG unmanagedStart, ULONGLONG unmanagedSize) {
  m_flags &= ~CB_COPY_BACK;
  const ULONGLONG offset = m_deviceOffset;
  const ULONG length = m_bufferLength;
  ULONG unmanaged = 0;
  if (offset < unmanagedSize) {
    unmanaged = static_cast<ULONG>(std::min<ULONGLONG>(unmanagedSize - offset, length));
    PHYSICAL_ADDRESS at;
    at.QuadPart = static_cast<LONGLONG>(unmanagedStart + offset);
    m_mappedAddress = MmMapIoSpace(at, unmanaged, MmCached);
    if (m_mappedAddress == nullptr) return false;
    m_mappedLength = unmanaged;
    m_mappedIoSpace = true;
  }
  const ULONG managed = length - unmanaged;
  if (managed > 0) {
    const ULONGLONG from = offset > unmanagedSize ? offset - unmanagedSize : 0;
    PMDL part = nullptr;
    if (pages != nullptr && from + managed <= MmGetMdlByteCount(pages)) {
      PVOID va = static_cast<BYTE*>(MmGetMdlVirtualAddress(pages)) + from;
      part = IoAllocateMdl(va, managed, FALSE, FALSE, nullptr);
      if (part != nullptr) IoBuildPartialMdl(pages, part, va, managed);
    }
    m_mdl = part;
    m_dataAddress = part != nullptr ? MmGetSystemAddressForMdlSafe(part, NormalPagePriority) : nullptr;
    if (m_dataAddress == nullptr) {
      Unmap();
      return false;
    }
  }
  if (unmanaged == 0) return true;                   // the device reads into the managed pages themselves
  if (managed == 0 && copyMode == 0) return true;    // read where it is mapped
  m_ownBuffer = ZvAllocateTransferBuffer(length);
  if (m_ownBuffer == nullptr) {
    Unmap();
    return false;
  }
  std::memcpy(m_ownBuffer, m_mappedAddress, unmanaged);
  if (managed > 0) std::memcpy(static_cast<BYTE*>(m_ownBuffer) + unmanaged, m_dataAddress, managed);
  if (copyMode == 1) m_flags |= CB_COPY_BACK;
  return true;
}
