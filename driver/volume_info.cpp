/*
 * Keeps a fixed table of volumes that is looked up by device, id or hint without a table-wide
 * lock. A slot is claimed when its reference count goes from 0 to 1, is filled in, and becomes
 * visible when its volume pointer is stored last. That first reference belongs to the volume until
 * RemoveItem clears the pointer and gives it back. Lookups return a VolumeItemRef whose own
 * reference keeps the slot from being claimed again while its fields are used.
 */
#include "driver/volume_info.h"

#include <algorithm>
#include <cstring>

#include "driver/trace_channel.h"
#include "driver/wide_field.h"
#include "platform/nt/object_manager.h"

namespace {

// Text longer than the field is cut, and the rest of the field is zeroed so nothing of a former
// volume stays. The result counts characters, not bytes; text that fills the field gets no
// terminator here, so the length must be kept.
USHORT CopyName(WCHAR* field, std::size_t fieldChars, std::u16string_view text) {
  const std::size_t n = std::min(text.size(), fieldChars);
  std::fill(field, field + fieldChars, u'\0');
  std::copy_n(text.data(), n, field);
  return static_cast<USHORT>(n);
}

}  // namespace

VolumeItemRef& VolumeItemRef::operator=(VolumeItemRef&& other) noexcept {
  // Without this test a self-move would release the reference and leave the handle empty.
  if (this != &other) {
    Reset();
    m_item = other.m_item;
    other.m_item = nullptr;
  }
  return *this;
}

// Hands the reference to the caller, who must call Release on the item; the handle no longer will.
CVolumeInfoItem* VolumeItemRef::Detach() {
  CVolumeInfoItem* item = m_item;
  m_item = nullptr;
  return item;
}

void VolumeItemRef::Reset() {
  if (m_item != nullptr) m_item->Release();
  m_item = nullptr;
}

// Adds a reference only to a slot in use. A count of 0 is never raised, since that step is
// AddItem's claim, and a slot still being filled has a null volume and is refused.
bool CVolumeInfoItem::Acquire() {
  LONG refs = m_refs.load();
  while (refs > 0) {
    if (m_volume.load() == nullptr) return false;
    if (!m_refs.compare_exchange_weak(refs, refs + 1)) continue;
    // The slot may have been freed and claimed again since the look: a volume stored now means its fields are
    // complete, as a claim stores the volume last.
    if (m_volume.load() != nullptr) return true;
    Release();
    return false;
  }
  return false;
}

// The last release makes the slot free for AddItem at once. Nothing is cleaned up here; the next
// claim resets the fields.
void CVolumeInfoItem::Release() { m_refs.fetch_sub(1); }

LONG CVolumeInfo::AddItem(PDEVICE_OBJECT volume, ULONG stateFlags, ULONG serial, std::u16string_view label,
                          std::u16string_view deviceName) {
  for (ULONG slot = 0; slot < VOLUME_TABLE_SLOTS; ++slot) {
    CVolumeInfoItem& item = m_items[slot];
    LONG free = 0;
    // Taking the count from 0 to 1 claims the slot against other callers, and a slot that some
    // handle still holds is passed over even after its volume was removed.
    if (!item.m_refs.compare_exchange_strong(free, 1)) continue;

    item.m_notification = nullptr;
    item.m_dosName = 0;
    item.m_resolveAttempts = 0;
    item.m_lastResolveTime = 0;
    item.m_cacheFileSize = 0;
    item.m_fillLevel = 0;
    item.m_randomReadSpeed = 0;
    item.m_measuredSpeed = 0;
    item.m_measuredSeek = 0;
    item.m_measureProgress = zv::DIO_MS_DONE;
    item.m_labelLength = CopyName(item.m_label, VOLUME_LABEL_CHARS, label);
    item.m_deviceNameLength = CopyName(item.m_deviceName, VOLUME_DEVICE_NAME_CHARS, deviceName);
    item.m_serial = serial;
    const ULONG claim = m_claims.fetch_add(1) + 1;
    // The low byte is the slot and the high byte a running claim number, so a reused slot gets a
    // different hint until the number wraps. Claim 259 in slot 3 gives 3 * 256 + 3 = 771.
    const ULONG hint = (claim % 256) * 256 + slot;
    item.m_flags = hint | (stateFlags & VF_STATE_MASK);
    item.m_id = m_ids.Issue(slot);
    item.m_volume = volume;  // in use from here on
    m_count.fetch_add(1);
    return static_cast<LONG>(hint);
  }
  return NO_VOLUME_HINT;
}

void CVolumeInfo::RemoveItem(PDEVICE_OBJECT volume) {
  VolumeItemRef item = FindItem(volume);
  if (!item) return;
  PDEVICE_OBJECT expected = volume;
  // Of several concurrent removals only the one that clears the pointer goes on, so the volume's
  // reference is given back once. The local handle keeps the slot from being reused during the
  // cancellation.
  if (!item->m_volume.compare_exchange_strong(expected, nullptr)) return;
  item->CancelNotification();
  item->Release();  // the volume's own reference
  m_count.fetch_sub(1);
}

VolumeItemRef CVolumeInfo::AcquireSlot(ULONG slot) {
  if (slot >= VOLUME_TABLE_SLOTS || !m_items[slot].Acquire()) return VolumeItemRef();
  return VolumeItemRef(&m_items[slot]);
}

VolumeItemRef CVolumeInfo::FindItem(PDEVICE_OBJECT volume) {
  if (volume == nullptr) return VolumeItemRef();
  for (ULONG slot = 0; slot < VOLUME_TABLE_SLOTS; ++slot) {
    if (m_items[slot].m_volume.load() != volume) continue;
    VolumeItemRef item = AcquireSlot(slot);
    // The slot may have changed hands between the look and the acquisition.
    if (item && item->m_volume.load() == volume) return item;
  }
  return VolumeItemRef();
}

// The low 8 bits pick the slot and the whole id must then match. Id 1283, claim 5 in slot 3, is
// refused once slot 3 has been issued a newer id.
VolumeItemRef CVolumeInfo::FindItem(zv::VolumeId id) {
  if (id == zv::NO_VOLUME_ID) return VolumeItemRef();
  VolumeItemRef item = AcquireSlot(zv::VolumeIdSlot(id));
  if (item && item->Id() == id) return item;
  return VolumeItemRef();
}

// Tries the slot named by the hint first, and believes it only if the full hint and the serial
// agree. Otherwise it searches by serial alone and returns nothing if two volumes share it, as
// picking one could name the wrong volume.
VolumeItemRef CVolumeInfo::GetItemByHints(USHORT hint, ULONG serial) {
  VolumeItemRef item = AcquireSlot(hint & 0xFF);
  if (item && item->Hint() == hint && item->Serial() == serial) return item;
  item.Reset();
  etrace.Write(TRACE_WARNING, "CVolumeInfo:GetItemByHints: Bad Hint=%lu\n", static_cast<ULONG>(hint));
  VolumeItemRef found;
  for (ULONG slot = 0; slot < VOLUME_TABLE_SLOTS; ++slot) {
    VolumeItemRef candidate = AcquireSlot(slot);
    if (!candidate || candidate->Serial() != serial) continue;
    if (found) {
      etrace.Write(TRACE_WARNING, "CVolumeInfo:GetItemByHints: Duplicated Vsn\n");
      return VolumeItemRef();
    }
    found = std::move(candidate);
  }
  return found;
}

// The mask confines changes to the state bits, so the hint stored in the same word survives.
void CVolumeInfo::SetFlags(PDEVICE_OBJECT volume, ULONG flags) {
  if (VolumeItemRef item = FindItem(volume)) item->m_flags.fetch_or(flags & VF_STATE_MASK);
}

void CVolumeInfo::ClearFlags(PDEVICE_OBJECT volume, ULONG flags) {
  if (VolumeItemRef item = FindItem(volume)) item->m_flags.fetch_and(~(flags & VF_STATE_MASK));
}

// All the given bits must be set, not just one. For a volume not in the table the caller's own
// default is returned.
bool CVolumeInfo::TestFlags(PDEVICE_OBJECT volume, ULONG flags, bool unknown) {
  VolumeItemRef item = FindItem(volume);
  if (!item) return unknown;
  return (item->m_flags.load() & flags) == flags;
}

// Returns 1 if the size grew, -1 if it shrank, and 0 if it stayed or the volume is unknown. With
// advanceOnly a smaller end is ignored: with 8192 stored, 4096 returns 0 and changes nothing.
LONG CVolumeInfo::SetCacheFileSize(PDEVICE_OBJECT volume, LONGLONG endOfFile, bool advanceOnly) {
  VolumeItemRef item = FindItem(volume);
  if (!item) return 0;
  std::atomic<LONGLONG>& size = item->m_cacheFileSize;
  if (advanceOnly) {
    if (endOfFile == -1) return 0;
    LONGLONG current = size.load();
    while (current < endOfFile) {
      // A failed exchange reloads current, so the loop ends if another caller has meanwhile stored
      // an equal or larger size.
      if (size.compare_exchange_weak(current, endOfFile)) return 1;
    }
    return 0;
  }
  const LONGLONG previous = size.exchange(endOfFile);
  return endOfFile < previous ? -1 : (endOfFile > previous ? 1 : 0);
}

// An absent value leaves the stored one as it is, so either hint can be set alone.
void CVolumeInfo::SetHints(PDEVICE_OBJECT volume, std::optional<ULONG> fillLevel,
                           std::optional<LONG> randomReadSpeed) {
  VolumeItemRef item = FindItem(volume);
  if (!item) return;
  if (fillLevel) item->m_fillLevel = *fillLevel;
  if (randomReadSpeed) item->m_randomReadSpeed = *randomReadSpeed;
}

// The result names the new state, worked out from the bit before the flip. A device returned
// through volume carries a reference the caller must drop; it can be null if the volume was
// removed meanwhile, and it is not written at all for NoVolume.
VolumeToggle CVolumeInfo::ToggleDisabled(zv::VolumeId id, PDEVICE_OBJECT* volume) {
  VolumeItemRef item = FindItem(id);
  if (!item) return VolumeToggle::NoVolume;
  const ULONG before = item->m_flags.fetch_xor(VF_DISABLED);
  if (volume != nullptr) {
    *volume = item->m_volume.load();
    if (*volume != nullptr) ObReferenceObject(*volume);
  }
  return (before & VF_DISABLED) ? VolumeToggle::Enabled : VolumeToggle::Disabled;
}

// A volume's slot number is both its index in the list and its bit in the masks, so slot 5 sets
// 0x20. Bits are only added and skipped slots are not written, so the list must arrive cleared.
void CVolumeInfo::FillVolumeList(zv::DioVolumeList& list) {
  for (ULONG slot = 0; slot < VOLUME_TABLE_SLOTS; ++slot) {
    VolumeItemRef item = AcquireSlot(slot);
    if (!item || (item->m_flags.load() & VF_LOCKED)) continue;
    item->ResolveAccessName(LIST_RESOLVE_ATTEMPTS);

    zv::DioVolumeSlot& entry = list.Slots[slot];
    entry.VolumeId = item->Id();
    entry.Vsn = item->Serial();
    const WCHAR letter = item->DriveLetter();
    // Drive letters become numbers from 1, so C (67) gives 3, and 0 means no letter.
    entry.DriveIndex = letter != 0 ? static_cast<USHORT>(letter - 64) : 0;
    BYTE* bytes = reinterpret_cast<BYTE*>(&entry);
    PutWideField(bytes + offsetof(zv::DioVolumeSlot, Label), VOLUME_LABEL_CHARS + 1, item->Label());
    PutWideField(bytes + offsetof(zv::DioVolumeSlot, DeviceName), VOLUME_DEVICE_NAME_CHARS + 1, item->DeviceName());

    const ULONG flags = item->m_flags.load();
    const ULONG bit = 1u << slot;
    list.VolumeMask |= bit;
    if (flags & VF_REMOVABLE) list.RemovableMask |= bit;
    if (flags & VF_DISABLED) list.DisabledMask |= bit;
    // The remaining masks describe the cache, so a volume without a cache file appears in none of
    // them.
    if (!(flags & VF_CACHE_FILE)) continue;
    list.CacheFileMask |= bit;
    if (flags & VF_MANAGED_MEMORY) list.ManagedMemoryMask |= bit;
    if (flags & VF_UNMANAGED_MEMORY) list.UnmanagedMemoryMask |= bit;
    if (flags & VF_CACHE_LOADED) list.CacheLoadedMask |= bit;
    if (flags & VF_SCRAMBLED) list.EncryptedMask |= bit;
  }
}

// An unknown id leaves the reply untouched. The values are loaded one by one, so a concurrent
// update can show in some of them and not in others.
NTSTATUS CVolumeInfo::GetVolumeInformation(zv::VolumeId id, zv::DioVolumeInfo& reply) {
  VolumeItemRef item = FindItem(id);
  if (!item) return STATUS_NOT_FOUND;
  reply.CacheFileSize = static_cast<ULONGLONG>(item->m_cacheFileSize.load());
  reply.FillLevel = item->m_fillLevel.load();
  reply.RandomReadSpeed = item->m_randomReadSpeed.load();
  return STATUS_SUCCESS;
}

void CVolumeInfo::SetFillLevel(zv::VolumeId id, ULONG fillLevel) {
  if (VolumeItemRef item = FindItem(id)) item->m_fillLevel = fillLevel;
}
