/*
 * Keeps the rows of the view and m_items in parallel, so that index k means the same device in
 * both, and writes the details of the selected device. Fill asks the driver for its volume list,
 * updates or appends rows, removes those not found again and ends in OnDeviceSelected. That method
 * asks the driver anew, so the details do not depend on how old the stored slots are. Code that
 * changes m_items holds m_listLock, and a new path that adds or removes a row has to change both
 * lists under it.
 */
#include "controlpanel/device_list_panel.h"

#include <cstring>
#include <string>

#include "common/driver_requests.h"
#include "controlpanel/device_images.h"
#include "controlpanel/device_media.h"
#include "controlpanel/device_texts.h"
#include "controlpanel/volume_functions.h"
#include "platform/base/utf.h"

namespace zv {

namespace {

constexpr ULONGLONG MEGABYTE = 1048576;
constexpr LONG LOW_SPEED = 2500000;  // bytes per second
constexpr LONG SPEED_UNKNOWN = -1;   // the device cannot be measured

// The memory kinds are named, the others by their volume.
std::u16string ItemText(const DioVolumeList& list, ULONG slot) {
  const ULONG kind = GetDeviceKind(list, slot);
  if (kind == DEVICE_KIND_SYSTEM_MEMORY) return std::u16string(TEXT_SYSTEM_MEMORY);
  if (kind == DEVICE_KIND_UNMANAGED_MEMORY) return std::u16string(TEXT_ADVANCED_MEMORY_CACHE);
  return VolumeDisplayName(SlotLabel(list.Slots[slot]), SlotLetter(list.Slots[slot]));
}

// Disabled wins over loaded when a slot has both bits set.
int OverlayOf(const DioVolumeList& list, ULONG slot) {
  if (SlotIn(list.DisabledMask, slot)) return OVERLAY_DISABLED;
  if (SlotIn(list.CacheLoadedMask, slot)) return OVERLAY_LOADED;
  return OVERLAY_NOT_LOADED;
}

// Empty for a kind that is neither; TitleText deals with the memory kinds before it calls this.
std::u16string KindText(ULONG kind) {
  if (kind == DEVICE_KIND_REMOVABLE) return std::u16string(TEXT_REMOVABLE);
  if (kind == DEVICE_KIND_HARD_DISK) return std::u16string(TEXT_HARD_DISK);
  return {};
}

std::u16string TitleText(ULONG kind, const DioVolumeSlot& slot, std::u16string_view state) {
  const std::u16string suffix = u" (" + std::u16string(state) + u")";
  if (kind == DEVICE_KIND_SYSTEM_MEMORY || kind == DEVICE_KIND_UNMANAGED_MEMORY) {
    const std::u16string name(kind == DEVICE_KIND_SYSTEM_MEMORY ? TEXT_SYSTEM_MEMORY : TEXT_ADVANCED_MEMORY_CACHE);
    return name + suffix;
  }
  const std::u16string label = SlotLabel(slot);
  const char16_t letter = SlotLetter(slot);
  if (!label.empty()) return label + u" " + KindText(kind) + suffix;
  if (letter) return std::u16string{letter, u':', u'\\', u' '} + KindText(kind) + suffix;
  return KindText(kind) + suffix;
}

std::u16string TitleOf(const DioVolumeList& list, ULONG slot) {
  return TitleText(GetDeviceKind(list, slot), list.Slots[slot],
                   SlotIn(list.CacheLoadedMask, slot) ? TEXT_ACTIVE : TEXT_INACTIVE);
}

}  // namespace

// Only the first marker is replaced, and a text without one comes back unchanged: "%1!d! MB" with
// 512 gives "512 MB".
std::u16string FormatCount(std::u16string_view text, long long number) {
  constexpr std::u16string_view INSERT = u"%1!d!";
  std::u16string result(text);
  if (const auto at = result.find(INSERT); at != std::u16string::npos)
    result.replace(at, INSERT.size(), Utf8ToUtf16(std::to_string(number)));
  return result;
}

DeviceListPanel::DeviceListPanel(DeviceListView& view, VolumeDisks& disks, std::function<void()> refreshStatus)
    : m_view(view), m_disks(disks), m_refreshStatus(std::move(refreshStatus)) {}

// The disk is looked up only for a volume with a letter. Without one MediaOf gets no disk and
// decides by the kind alone.
int DeviceListPanel::ImageOf(const DioVolumeList& list, ULONG slot) {
  const ULONG kind = GetDeviceKind(list, slot);
  const bool hasLetter = SlotLetter(list.Slots[slot]) != 0;
  const DeviceMedia media =
      hasLetter ? MediaOf(kind, m_disks.DiskOfVolume(SlotDeviceName(list.Slots[slot]))) : MediaOf(kind, {});
  return GetDeviceIcon(kind, media, hasLetter);
}

void DeviceListPanel::Fill() {
  std::lock_guard lock(m_listLock);
  for (Item& item : m_items) item.Seen = false;
  // Rows appended below start at this index, so the removal loop at the end looks only at rows
  // that were there before.
  const std::size_t present = m_items.size();

  VolumeListRequest request;
  // Returning here leaves Seen false on the items, which does no harm because the next fill clears
  // it anyway.
  if (!request.TryQuery(DIO_NT_ENUM_VOLUMES_EX)) return;
  const DioVolumeList& list = request.OutRecord;

  std::set<USHORT> letters = LettersOfCacheVolumes(list);
  for (ULONG i = 0; i < DIO_VOLUME_SLOTS; ++i) {
    // A slot needs both bits: it is in use, and its volume holds a cache file.
    if (!SlotIn(list.VolumeMask, i) || !SlotIn(list.CacheFileMask, i)) continue;
    if (SkipSlotForLetter(list, i, letters)) continue;
    const DioVolumeSlot& slot = list.Slots[i];
    const ULONG kind = GetDeviceKind(list, i);
    const bool memory = kind == DEVICE_KIND_SYSTEM_MEMORY || kind == DEVICE_KIND_UNMANAGED_MEMORY;

    // Rows are matched by volume id, not by slot number. When nothing matches, k ends at the size
    // of m_items, which is also the index the new row gets, so the overlay call after the branches
    // fits both cases.
    std::size_t k = 0;
    while (k < m_items.size() && m_items[k].Data.VolumeId != slot.VolumeId) ++k;
    const int index = static_cast<int>(k);
    if (k < m_items.size()) {
      // The same volume under another drive index: the stored slot, the text and the icon are
      // replaced together.
      if (m_items[k].Data.DriveIndex != slot.DriveIndex) {
        std::memcpy(&m_items[k].Data, &slot, sizeof slot);
        m_view.SetItem(index, VolumeDisplayName(SlotLabel(slot), SlotLetter(slot)), ImageOf(list, i));
      }
      // Has to follow the branch above, which may just have written a volume name over the fixed
      // name of a memory device.
      if (memory) m_view.SetItem(index, ItemText(list, i), ImageOf(list, i));
      m_items[k].Seen = true;
      m_items[k].Kind = kind;
    } else {
      Item item{};
      std::memcpy(&item.Data, &slot, sizeof slot);
      item.Seen = true;  // added by this fill: kept
      item.Kind = kind;
      // The item is stored before the row appears, so a selection change reported by the view
      // finds its data.
      m_items.push_back(item);
      m_view.AppendItem(ItemText(list, i), ImageOf(list, i), OverlayOf(list, i));
    }
    m_view.SetItemOverlay(index, OverlayOf(list, i));
  }

  // Runs from the end, so that a removal does not shift the indices still to be visited. The item
  // goes before its row; a selection change reported in between may carry an index past the end of
  // m_items, which OnDeviceSelected ignores.
  for (std::size_t k = present; k-- > 0;) {
    if (m_items[k].Seen) continue;
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(k));
    m_view.DeleteItem(static_cast<int>(k));
  }
  if (!m_items.empty() && m_view.SelectedItem() < 0) m_view.SelectItem(0);
  m_view.EnableControl(IDC_DEVICE_LIST_COMMAND, !m_items.empty());
  // The selected device may have changed state (disabled, enabled, its cache loaded): its details follow.
  OnDeviceSelected();
}

std::vector<ULONGLONG> DeviceListPanel::ItemVolumes() const {
  std::lock_guard lock(m_listLock);
  std::vector<ULONGLONG> volumes;
  for (const Item& item : m_items) volumes.push_back(ULONGLONG{item.Data.VolumeId});
  return volumes;
}

// Hands out a copy, which stays valid when a later fill moves or erases the items.
std::optional<DioVolumeSlot> DeviceListPanel::SlotAt(int index) const {
  std::lock_guard lock(m_listLock);
  if (index < 0 || static_cast<std::size_t>(index) >= m_items.size()) return std::nullopt;
  return m_items[static_cast<std::size_t>(index)].Data;
}

// The items stay, so the next successful fill finds them by volume id and sets their overlays
// again.
void DeviceListPanel::DriverLost() {
  {
    std::lock_guard lock(m_listLock);
    for (std::size_t k = 0; k < m_items.size(); ++k) m_view.SetItemOverlay(static_cast<int>(k), OVERLAY_NONE);
  }
  OnDeviceSelected();
}

// Copies the item under the lock and works on the copy, so that this method itself does not hold
// the lock while it asks the driver.
void DeviceListPanel::OnDeviceSelected() {
  const int selected = m_view.SelectedItem();
  m_view.EnableControl(IDC_DEVICE_COMMAND, selected >= 0);
  ULONGLONG volume = 0;
  Item item{};
  {
    std::lock_guard lock(m_listLock);
    // The index was read before the lock was taken, so a fill may have removed the row since. An
    // index past the end then leaves the details as they are.
    if (selected >= 0 && static_cast<std::size_t>(selected) < m_items.size())
      item = m_items[static_cast<std::size_t>(selected)];
    else if (selected >= 0)
      return;
    volume = item.Data.VolumeId;
  }
  // The figures all come from the driver: none is shown when there is no device or no driver to give them.
  const auto showNoFigures = [this] {
    for (int id : {IDC_DEVICE_CACHE_SIZE, IDC_DEVICE_READ_SPEED, IDC_DEVICE_FILL_LEVEL})
      m_view.SetControlText(id, TEXT_NO_VALUE);
    m_view.SetLowSpeedWarning(false);
  };
  if (selected < 0) {
    m_view.SetDetailsImage(IMAGE_PROGRAM);
    showNoFigures();
    m_view.SetControlText(IDC_DEVICE_TITLE, TEXT_NONE_SELECTED);
    return;
  }

  VolumeListRequest request;
  if (!request.TryQuery(DIO_NT_ENUM_VOLUMES_EX)) {
    // Without the driver, the title is built from the slot and kind that the last fill stored.
    m_view.SetControlText(IDC_DEVICE_TITLE, TitleText(item.Kind, item.Data, TEXT_STATE_UNKNOWN));
    showNoFigures();
    return;
  }
  const DioVolumeList& list = request.OutRecord;
  ULONG slot = 0;
  while (slot < DIO_VOLUME_SLOTS && !(SlotIn(list.VolumeMask, slot) && list.Slots[slot].VolumeId == volume)) ++slot;
  // The volume has left the driver's list since the last fill; the details stay until the
  // selection or the list is refreshed.
  if (slot == DIO_VOLUME_SLOTS) return;

  m_view.SetDetailsImage(ImageOf(list, slot));
  m_view.SetControlText(IDC_DEVICE_TITLE, TitleOf(list, slot));

  VolumeInfoRequest info;
  info.InRecord.VolumeId = volume;
  const bool answered = info.TryTransact(DIO_NT_GET_VOLUME_INFO);
  // A failed request counts as zeros, which show as "n/a" for the size and "-" for the speed.
  const ULONGLONG cacheSize = answered ? ULONGLONG{info.OutRecord.CacheFileSize} : 0;
  const LONG speed = answered ? LONG{info.OutRecord.RandomReadSpeed} : 0;

  // Whole megabytes, rounded down: 4294967296 bytes show as "4096 MB".
  m_view.SetControlText(IDC_DEVICE_CACHE_SIZE, cacheSize == 0 ? std::u16string(TEXT_NOT_AVAILABLE)
                                                              : FormatCount(TEXT_SIZE_MB, cacheSize / MEGABYTE));
  bool lowSpeed = false;
  std::u16string speedText;
  // The order matters: SPEED_UNKNOWN is negative and would pass as a low speed if it were tested
  // later. The limit is in bytes per second, the text in units of 1024: 2000000 shows as 1953 KB/s
  // with the warning, 2500000 as 2441 KB/s without it.
  if (speed == 0) speedText = TEXT_NO_VALUE;
  else if (speed == SPEED_UNKNOWN || cacheSize == 0) speedText = TEXT_NOT_AVAILABLE;
  else if (speed < LOW_SPEED) {
    lowSpeed = true;
    speedText = FormatCount(TEXT_SPEED_LOW, speed >> 10);
  } else {
    speedText = FormatCount(TEXT_SPEED, speed >> 10);
  }
  m_view.SetControlText(IDC_DEVICE_READ_SPEED, speedText);
  m_view.SetLowSpeedWarning(lowSpeed);
  if (m_refreshStatus) m_refreshStatus();
}

}  // namespace zv
