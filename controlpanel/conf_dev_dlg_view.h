// What the device configuration dialog's presenter asks of its window. The window never calls back into the
// presenter while the presenter changes it: the presenter runs the handler a change would raise itself.
#pragma once

#include "ui/colour.h"
#include "ui/gradient_channel.h"

#include <string>
#include <string_view>

namespace zv {

// Control ids of the dialog's template.
inline constexpr int IDC_CONF_DEVICES = 1007;
inline constexpr int IDC_CONF_USE = 1055;
inline constexpr int IDC_CONF_SIZE_LABEL = 1061;
inline constexpr int IDC_CONF_SLIDER = 1019;
inline constexpr int IDC_CONF_SIZE = 1006;
inline constexpr int IDC_CONF_SIZE_SPIN = 1008;
inline constexpr int IDC_CONF_MB = 1062;
inline constexpr int IDC_CONF_FREE_SPACE = 1020;
inline constexpr int IDC_CONF_OPTION = 1058;
inline constexpr int IDC_CONF_LOCATION_LABEL = 1060;
inline constexpr int IDC_CONF_LOCATION = 1059;
inline constexpr int IDC_CONF_DESCRIPTION_ICON = 1035;
inline constexpr int IDC_CONF_SPEED = 1063;
inline constexpr int IDC_CONF_DESCRIPTION = 1036;
inline constexpr int IDC_CONF_HELP = 9;
inline constexpr int IDC_CONF_AUTOCONFIGURATION = 1072;
inline constexpr int IDC_CONF_APPLY = 1054;

inline constexpr int ID_OK = 1;
inline constexpr int ID_CANCEL = 2;

class ConfDevDlgView {
 public:
  virtual ~ConfDevDlgView() = default;
  virtual void CentreOnOwner() = 0;

  // The device list (1007): items with a 32 x 32 image and an overlay (0: none).
  virtual void ClearDevices() = 0;
  virtual void AppendDevice(std::u16string_view text, int image, int overlay) = 0;
  virtual void SetDeviceOverlay(int index, int overlay) = 0;
  virtual int SelectedDevice() const = 0;  // -1: none
  virtual void SelectDevice(int index) = 0;

  // The location box (1059): items with a 16 x 16 image.
  virtual void ClearLocations() = 0;
  virtual void AppendLocation(std::u16string_view text, int image) = 0;
  virtual int SelectedLocation() const = 0;  // -1: none
  virtual void SelectLocation(int index) = 0;

  virtual std::u16string ControlText(int id) const = 0;
  virtual void SetControlText(int id, std::u16string_view text) = 0;
  virtual bool IsChecked(int id) const = 0;
  virtual void SetChecked(int id, bool checked) = 0;
  virtual void EnableControl(int id, bool enable) = 0;
  virtual void ShowControl(int id, bool show) = 0;
  // The description's 64 x 64 picture (1035): one of the device list's images.
  virtual void SetDescriptionImage(int image) = 0;

  // The size slider (1019) and its colour stops.
  virtual void SetSliderRange(int positions, int tickEvery) = 0;
  virtual int SliderPosition() const = 0;
  virtual void SetSliderPosition(int position) = 0;
  virtual void ClearSliderStops() = 0;
  virtual void AddSliderStop(ui::Colour colour, int percent) = 0;

  // The size field (1006) with its spin buttons (1008), in MB.
  virtual void SetSizeRange(int low, int high) = 0;
  virtual int SizeValue() const = 0;
  virtual void SetSizeValue(int megabytes) = 0;

  virtual void HideDialog() = 0;
  virtual void ShowDialog() = 0;
  virtual void End(int result) = 0;
};

}  // namespace zv
