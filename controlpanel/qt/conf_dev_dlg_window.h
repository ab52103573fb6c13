// The "Configure devices" dialog's window: the device list, the size slider and field, the options, the
// location box, the description and the buttons. It only draws and forwards input to the presenter.
#pragma once

#include "controlpanel/conf_dev_dlg.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/qt_ui_thread.h"

#include <QDialog>

#include <memory>

class QComboBox;
class QLabel;
class QListWidget;
class QSpinBox;

namespace zv::ui {
class CXSliderCtrl;
}

namespace zv {

class ConfDevDlgWindow final : public QDialog, public ConfDevDlgView {
  Q_OBJECT

 public:
  struct Services {
    DeviceConfigSystem& System;
    DeviceConfigProbes& Probes;
    CacheAllocationRunner& Allocation;
    DeviceConfigWizard& Wizard;
    ui::HelpOpener& Help;
    bool& HiddenMemoryAvailable;
  };

  ConfDevDlgWindow(QWidget* parent, Services services);
  ~ConfDevDlgWindow() override;

  // Runs the dialog modally until the presenter ends it; its result (ID_OK or ID_CANCEL).
  int Run();
  // Edited, Current and Configured stay readable after Run.
  const CConfDevDlg& Presenter() const { return *m_presenter; }
  CConfDevDlg& Presenter() { return *m_presenter; }

  void CentreOnOwner() override;
  void ClearDevices() override;
  void AppendDevice(std::u16string_view text, int image, int overlay) override;
  void SetDeviceOverlay(int index, int overlay) override;
  int SelectedDevice() const override;
  void SelectDevice(int index) override;
  void ClearLocations() override;
  void AppendLocation(std::u16string_view text, int image) override;
  int SelectedLocation() const override;
  void SelectLocation(int index) override;
  std::u16string ControlText(int id) const override;
  void SetControlText(int id, std::u16string_view text) override;
  bool IsChecked(int id) const override;
  void SetChecked(int id, bool checked) override;
  void EnableControl(int id, bool enable) override;
  void ShowControl(int id, bool show) override;
  void SetDescriptionImage(int image) override;
  void SetSliderRange(int positions, int tickEvery) override;
  int SliderPosition() const override;
  void SetSliderPosition(int position) override;
  void ClearSliderStops() override;
  void AddSliderStop(ui::Colour colour, int percent) override;
  void SetSizeRange(int low, int high) override;
  int SizeValue() const override;
  void SetSizeValue(int megabytes) override;
  void HideDialog() override;
  void ShowDialog() override;
  void End(int result) override;

 protected:
  void reject() override;

 private:
  QWidget* Control(int id) const;

  QListWidget* m_devices;
  QComboBox* m_locations;
  ui::CXSliderCtrl* m_slider;
  QSpinBox* m_size;
  QLabel* m_descriptionIcon;
  std::vector<std::pair<int, int>> m_deviceImages;  // image and overlay of each item
  ui::QtMessageBox m_messages;
  ui::QtUiThreadPoster m_poster;  // outlives the presenter, whose measurement posts to it
  std::unique_ptr<CConfDevDlg> m_presenter;
  bool m_ended = false;
  int m_result = ID_CANCEL;
};

// Runs the allocation dialog over the owner window.
class QtCacheAllocationRunner final : public CacheAllocationRunner {
 public:
  void Run(const DeviceList& wanted, const DeviceList& inForce) override;
  QWidget* owner = nullptr;
};

struct DeviceConfigOutcome {
  int result = ID_CANCEL;
  DeviceList edited;
  DeviceList current;
  bool configured = false;
};

// The dialog over the real machine, driver and allocation; the wizard is the caller's.
DeviceConfigOutcome RunDeviceConfigDialog(QWidget* parent, DeviceConfigWizard& wizard);

}  // namespace zv
