/*
 * Lays out the requested range and the device range in one data area and manages the memory behind
 * it. Both ranges are positions relative to m_deviceOffset, the lower of their file offsets, and
 * the buffer length reaches to the further end. The ranges are set first, since AllocateOwnBuffer
 * takes its size from them; then memory is allocated, lent or mapped, and Release gives it up.
 */
#include "driver/cache_buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "driver/driver_pool.h"
#include "driver/lookaside_lists.h"
#include "platform/nt/physical_mappings.h"

CCacheBuffer* CCacheBuffer::AllocateFromList() {
  void* memory = g_Lists.MemCacheTransfers->Allocate(sizeof(CCacheBuffer));
  if (memory == nullptr) return nullptr;
  auto* buffer = new (memory) CCacheBuffer;
  // Needed before any other use: the constructor leaves most fields unset.
  buffer->Initialize(CB_FROM_LIST);
  return buffer;
}

// Forgets the pointers without freeing anything, so a descriptor that holds memory must go through
// Unmap first.
void CCacheBuffer::Initialize(ULONG flags) {
  m_flags = flags;
  m_mdl = nullptr;
  m_dataAddress = nullptr;
  m_mappedAddress = nullptr;
  m_mappedLength = 0;
  m_mappedIoSpace = false;
  m_ownBuffer = nullptr;
  m_deviceOffset = 0;
  m_bufferLength = 0;
  m_requestedPosition = 0;
  m_requestedLength = 0;
  m_devicePosition = 0;
  m_deviceLength = 0;
  m_usefulLength = 0;
}

void CCacheBuffer::UpdateBufferLength() {
  ULONG requestedEnd = m_requestedPosition + m_requestedLength;
  ULONG deviceEnd = m_devicePosition + m_deviceLength;
  m_bufferLength = requestedEnd > deviceEnd ? requestedEnd : deviceEnd;
}

void CCacheBuffer::SetRequestedRange(ULONGLONG offset, ULONG length) {
  m_requestedLength = length;
  m_requestedPosition = 0;
  if (m_deviceLength == 0) m_deviceOffset = offset;
  // A request that starts before the device range pulls the origin down and shifts the device
  // range up: device offset 4096 and request offset 4000 give origin 4000 and device position 96.
  if (offset < m_deviceOffset) {
    m_devicePosition += static_cast<ULONG>(m_deviceOffset - offset);
    m_deviceOffset = offset;
  } else {
    m_requestedPosition = static_cast<ULONG>(offset - m_deviceOffset);
  }
  UpdateBufferLength();
}

void CCacheBuffer::SetDeviceRange(ULONGLONG offset, ULONG length, ULONGLONG fileSize) {
  m_deviceLength = m_usefulLength = length;
  m_devicePosition = 0;
  // A 4096-byte read at 8192 in a 10000-byte file has 1808 useful bytes; one that starts at or
  // past the end has none.
  if (offset + length > fileSize) m_usefulLength = offset < fileSize ? static_cast<ULONG>(fileSize - offset) : 0;
  if (m_requestedLength == 0) m_deviceOffset = offset;
  if (offset < m_deviceOffset) {
    m_requestedPosition += static_cast<ULONG>(m_deviceOffset - offset);
    m_deviceOffset = offset;
  } else {
    m_devicePosition = static_cast<ULONG>(offset - m_deviceOffset);
  }
  UpdateBufferLength();
}

void CCacheBuffer::SetRanges(ULONGLONG offset, ULONG length, ULONGLONG fileSize, ULONG requestedLength) {
  // With no requested length, SetDeviceRange takes `offset` as the origin, so both ranges start at
  // position 0.
  m_requestedLength = 0;
  SetDeviceRange(offset, length, fileSize);
  m_requestedLength = requestedLength;
  m_requestedPosition = 0;
  UpdateBufferLength();
}

void CCacheBuffer::LimitRequestedLength(ULONG length) {
  // The buffer length stays as it was, so the data area keeps its size.
  if (length < m_requestedLength) m_requestedLength = length;
}

BYTE* CCacheBuffer::Base() const {
  // The own buffer comes first because it can be the working copy of mapped memory and the data
  // area together, which Unmap later writes back.
  if (m_ownBuffer != nullptr) return static_cast<BYTE*>(m_ownBuffer);
  if (m_dataAddress != nullptr) return static_cast<BYTE*>(m_dataAddress);
  return static_cast<BYTE*>(m_mappedAddress);
}

void CCacheBuffer::SetMapped(PVOID address, ULONG length) {
  m_mappedAddress = address;
  m_mappedLength = length;
  m_mappedIoSpace = false;
}

BYTE* CCacheBuffer::RequestedBytes() const {
  BYTE* base = Base();
  return base != nullptr ? base + m_requestedPosition : nullptr;
}

BYTE* CCacheBuffer::DeviceBytes() const {
  BYTE* base = Base();
  return base != nullptr ? base + m_devicePosition : nullptr;
}

bool CCacheBuffer::AllocateOwnBuffer() {
  PVOID own = ZvAllocateTransferBuffer(m_bufferLength);
  if (own == nullptr) return false;
  // The members are set only once both the memory and its MDL exist, so a failure leaves the
  // descriptor unchanged.
  PMDL mdl = IoAllocateMdl(own, m_bufferLength, FALSE, FALSE, nullptr);
  if (mdl == nullptr) {
    ZvFreePool(own);
    return false;
  }
  MmBuildMdlForNonPagedPool(mdl);
  m_ownBuffer = own;
  m_mdl = mdl;
  m_dataAddress = own;
  m_flags |= CB_OWN_NONPAGED;
  return true;
}

void CCacheBuffer::LendCallerBuffer(PMDL mdl, PVOID userBuffer) {
  m_mdl = mdl;
  m_dataAddress = userBuffer;
  m_flags |= CB_BORROWED;
}

// A second call restores both sides. Swap back before Release: unless the buffer is borrowed,
// Unmap frees whatever MDL the descriptor holds at that moment.
void CCacheBuffer::SwapWithRequest(PIRP irp) {
  PMDL mdl = irp->MdlAddress;
  irp->MdlAddress = m_mdl;
  m_mdl = mdl;
  PVOID user = irp->UserBuffer;
  irp->UserBuffer = m_dataAddress;
  m_dataAddress = user;
}

void CCacheBuffer::Release() {
  // Must precede Initialize, which would drop the pointers that Unmap copies to and frees.
  Unmap();
  ULONG flags = m_flags & ~CB_MEM_UPDATE;
  Initialize(flags);
  // The list may hand the descriptor out again at once, so nothing may touch it after this call.
  if (flags & CB_FROM_LIST) g_Lists.MemCacheTransfers->Free(this);
}

void CCacheBuffer::Unmap() {
  if ((m_flags & CB_COPY_BACK) && m_ownBuffer != nullptr) {
    // The own buffer is the mapped part followed by the data area.
    const ULONG mapped = m_mappedAddress != nullptr ? std::min(m_mappedLength, m_bufferLength) : 0;
    if (mapped > 0) std::memcpy(m_mappedAddress, m_ownBuffer, mapped);
    // With 8192 buffer bytes and 4096 mapped, the first half went to the mapping and the second
    // goes to the data address. When that address is the own buffer itself, there is nothing to
    // copy.
    if (m_dataAddress != nullptr && m_dataAddress != m_ownBuffer && m_bufferLength > mapped) {
      std::memcpy(m_dataAddress, static_cast<BYTE*>(m_ownBuffer) + mapped, m_bufferLength - mapped);
    }
  }
  // Runs after the copy back, which still reads the own buffer. Borrowed memory is left to its
  // owner, and a mapping set through SetMapped is not undone.
  if (!(m_flags & CB_BORROWED)) {
    if (m_mdl != nullptr) IoFreeMdl(m_mdl);
    if (m_mappedAddress != nullptr && m_mappedIoSpace) MmUnmapIoSpace(m_mappedAddress, m_mappedLength);
    ZvFreePool(m_ownBuffer);
  }
  m_mdl = nullptr;
  m_dataAddress = nullptr;
  m_mappedAddress = nullptr;
  m_mappedLength = 0;
  m_mappedIoSpace = false;
  m_ownBuffer = nullptr;
  m_flags &= ~CB_COPY_BACK;
}
