// A cache buffer: the data area of one transfer between a cache and a caller. It places the bytes the caller
// asked for (the requested range) and the bytes to read from the cache device (the device range) in one area,
// which is either the buffer's own non-paged memory, the caller's buffer lent to it, or mapped memory.
#pragma once

#include "platform/nt/irp.h"

// Flags.
constexpr ULONG CB_COPY_BACK = 0x1;     // the own buffer is a copy of mapped memory and is copied back on release
constexpr ULONG CB_FROM_LIST = 0x2;     // the descriptor came from its lookaside list and returns there
constexpr ULONG CB_BORROWED = 0x4;      // the MDL and data address belong to someone else
constexpr ULONG CB_OWN_NONPAGED = 0x8;  // the own buffer is non-paged pool with an MDL built for it
constexpr ULONG CB_MEM_UPDATE = 0x10;   // carries a write into a memory cache's RAM

class CCacheBuffer {
 public:
  // A descriptor of its own from the memory caches' list (CB_FROM_LIST), or nullptr.
  static CCacheBuffer* AllocateFromList();

  void Initialize(ULONG flags = 0);

  void SetRequestedRange(ULONGLONG offset, ULONG length);
  // The useful length is the part of the device range before `fileSize`.
  void SetDeviceRange(ULONGLONG offset, ULONG length, ULONGLONG fileSize);
  void SetRanges(ULONGLONG offset, ULONG length, ULONGLONG fileSize, ULONG requestedLength);
  // Cuts the bytes to copy for the caller (never beyond what was set).
  void LimitRequestedLength(ULONG length);

  // nullptr when there is no data area.
  BYTE* RequestedBytes() const;
  BYTE* DeviceBytes() const;
  ULONGLONG DeviceFilePosition() const { return m_deviceOffset + m_devicePosition; }

  // Non-paged pool of the buffer length with an MDL for it; false without memory.
  bool AllocateOwnBuffer();
  void LendCallerBuffer(PMDL mdl, PVOID userBuffer);
  // Exchanges the request's MDL and user buffer with the descriptor's.
  void SwapWithRequest(PIRP irp);
  // Hands back what the descriptor owns; a list descriptor goes back to its list.
  void Release();

  // The MDL a device read may be given: only one that describes the data area.
  PMDL DeviceMdl() const { return (m_flags & (CB_BORROWED | CB_OWN_NONPAGED)) ? m_mdl : nullptr; }
  PMDL Mdl() const { return m_mdl; }
  PVOID DataAddress() const { return m_dataAddress; }
  // Makes the data area (device offset, buffer length) addressable in a memory cache's RAM: cache-file byte b
  // lies at unmanagedStart + b below unmanagedSize, else at byte b - unmanagedSize of `pages`. With copyMode 1
  // the area is one that a device read or a write changes, and releasing the descriptor puts it into RAM.
  // False, with nothing mapped, when the RAM or a buffer cannot be had.
  bool MapRange(ULONG copyMode, PMDL pages, ULONGLONG unmanagedStart, ULONGLONG unmanagedSize);
  // Points the descriptor at memory its owner keeps mapped; releasing it leaves that memory alone.
  void SetMapped(PVOID address, ULONG length);
  ULONG Flags() const { return m_flags; }
  void SetFlags(ULONG flags) { m_flags |= flags; }
  ULONGLONG DeviceOffset() const { return m_deviceOffset; }
  ULONG BufferLength() const { return m_bufferLength; }
  ULONG RequestedPosition() const { return m_requestedPosition; }
  ULONG RequestedLength() const { return m_requestedLength; }
  ULONG DevicePosition() const { return m_devicePosition; }
  ULONG DeviceLength() const { return m_deviceLength; }
  ULONG UsefulLength() const { return m_usefulLength; }

 private:
  BYTE* Base() const;
  // Copies an own buffer back into RAM (CB_COPY_BACK), then gives up the mapping and the buffer.
  void Unmap();
  void UpdateBufferLength();

  ULONG m_flags;
  PMDL m_mdl;
  PVOID m_dataAddress;
  PVOID m_mappedAddress;
  ULONG m_mappedLength;
  bool m_mappedIoSpace = false;  // the mapping is ours to undo
  PVOID m_ownBuffer;
  ULONGLONG m_deviceOffset;
  ULONG m_bufferLength;
  ULONG m_requestedPosition;
  ULONG m_requestedLength;
  ULONG m_devicePosition;
  ULONG m_deviceLength;
  ULONG m_usefulLength;
};
