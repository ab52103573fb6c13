// The presenter of the main window's cache-device list and its details panel: one item per volume that holds
// a cache file, kept in step with the driver's volume list.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "controlpanel/device_list_view.h"
#include "driver/control_records.h"
#include "platform/host/volume_disks.h"

namespace zv {

class DeviceListPanel {
 public:
  // `refreshStatus` writes the fill level of the selected device into the panel.
  DeviceListPanel(DeviceListView& view, VolumeDisks& disks, std::function<void()> refreshStatus);

  // Brings the items in step with the driver's volume list; leaves them as they are when the driver cannot
  // be asked. Fills from several threads run one after the other.
  void Fill();
  // Every change of the selection.
  void OnDeviceSelected();
  // The driver stopped answering: the items keep their devices but no longer show a cache state.
  void DriverLost();

  // The volume behind each item, in the list's order.
  std::vector<ULONGLONG> ItemVolumes() const;
  // The driver's slot behind an item; none for an index outside the list.
  std::optional<DioVolumeSlot> SlotAt(int index) const;

 private:
  struct Item {
    DioVolumeSlot Data;
    bool Seen;
    ULONG Kind;  // as the last fill found it
  };

  int ImageOf(const DioVolumeList& list, ULONG slot);

  DeviceListView& m_view;
  VolumeDisks& m_disks;
  std::function<void()> m_refreshStatus;
  // Recursive: selecting an item during a fill reports the selection change on the same thread.
  mutable std::recursive_mutex m_listLock;
  std::vector<Item> m_items;
};

// "%1!d!" in `text` replaced by the number.
std::u16string FormatCount(std::u16string_view text, long long number);

}  // namespace zv
