// The main window's list of cache devices (control 1001) and its details panel, as the presenter drives them.
#pragma once

#include <string>
#include <string_view>

namespace zv {

inline constexpr int IDC_DEVICE_LIST = 1001;
inline constexpr int IDC_DEVICE_COMMAND = 1003;   // enabled while a device is selected
inline constexpr int IDC_DEVICE_LIST_COMMAND = 1005;  // enabled while the list holds devices
inline constexpr int IDC_DEVICE_TITLE = 1007;
inline constexpr int IDC_DEVICE_CACHE_SIZE = 1008;
inline constexpr int IDC_DEVICE_READ_SPEED = 1009;
inline constexpr int IDC_DEVICE_ICON = 1010;
inline constexpr int IDC_DEVICE_FILL_LEVEL = 1018;

class DeviceListView {
 public:
  virtual ~DeviceListView() = default;
  virtual void AppendItem(std::u16string_view text, int image, int overlay) = 0;
  virtual void SetItem(int index, std::u16string_view text, int image) = 0;
  virtual void SetItemOverlay(int index, int overlay) = 0;
  virtual void DeleteItem(int index) = 0;
  // -1 when nothing is selected.
  virtual int SelectedItem() const = 0;
  // Selects the item and makes it the selection mark.
  virtual void SelectItem(int index) = 0;
  virtual void EnableControl(int id, bool enable) = 0;
  virtual void SetControlText(int id, std::u16string_view text) = 0;
  // The details panel's 48 x 48 picture.
  virtual void SetDetailsImage(int image) = 0;
  // The read speed drawn as a warning (dark red).
  virtual void SetLowSpeedWarning(bool on) = 0;
};

}  // namespace zv
