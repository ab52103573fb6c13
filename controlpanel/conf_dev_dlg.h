// The "Configure devices" dialog: per device whether it holds a cache, on which partition, how large, stored
// scrambled (removable devices) or in memory hidden from the system (the memory device). It edits a copy of
// the device list and compares it with the list in force; only Apply (through the allocation dialog) and the
// caller's own allocation after OK write anything, except that every refresh ends a running cache build.
#pragma once

#include "common/worker_thread.h"
#include "controlpanel/conf_dev_dlg_view.h"
#include "controlpanel/conf_dev_ports.h"
#include "controlpanel/device_list.h"
#include "ui/help_opener.h"
#include "ui/message_box.h"
#include "ui/ui_thread.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zv {

// Whether memory hidden from the system may still be tried: false from the first failed detection until the
// program ends.
bool& HiddenMemoryAvailableFlag();

class CConfDevDlg {
 public:
  struct Ports {
    ConfDevDlgView& View;
    ui::MessageBoxPort& Messages;
    ui::HelpOpener& Help;
    ui::UiThreadPoster& Ui;
    DeviceConfigSystem& System;
    DeviceConfigProbes& Probes;
    CacheAllocationRunner& Allocation;
    DeviceConfigWizard& Wizard;
    std::function<std::u16string(unsigned id)> LoadString;
    bool& HiddenMemoryAvailable;
  };

  explicit CConfDevDlg(Ports ports);
  // Stops the measurement and waits for it: the measurement watches its stop event.
  ~CConfDevDlg();
  CConfDevDlg(const CConfDevDlg&) = delete;
  CConfDevDlg& operator=(const CConfDevDlg&) = delete;

  void OnInitDialog();
  void OnDeviceSelected();
  void OnLocationSelected();
  void OnSizeEdited();
  void OnSliderMoved();
  void OnUseClicked();
  void OnOptionClicked();
  void OnOk();
  void OnCancel();
  void OnApply();
  void OnAutoconfiguration();
  void OnHelp();

  // Read by the caller once the dialog ended.
  const DeviceList& Current() const { return m_current; }
  const DeviceList& Edited() const { return m_edited; }
  bool Configured() const { return m_configured; }
  int Step() const { return m_step; }
  int Maximum() const { return m_maximum; }

 private:
  void FillDeviceList();
  DeviceRecord* SelectedDevice();
  void ApplyUseCheck();
  void RefreshSizePanel();
  void AddDiskStops();
  void AddMemoryStops(bool hidden, std::int64_t totalMB, std::int64_t hiddenMB);
  void UpdateApplyButton();
  // True when a build was running: it is ended and the user told so.
  bool EndRunningBuild();
  void StartMeasurement(int device, ULONGLONG volumeId);
  int MeasureSelectedDevice(int);
  void OnMeasured(int device, unsigned listGeneration, LONG score);
  void Message(unsigned text, unsigned caption, ui::MessageIcon icon);

  Ports m_ports;
  DeviceList m_current;
  DeviceList m_edited;
  bool m_configured = false;
  bool m_warningConfirmed = false;
  int m_step = 16;
  int m_maximum = 0;
  std::u16string m_hiddenMemoryLabel;
  std::u16string m_scrambleLabel;
  unsigned m_listGeneration = 0;  // the device indexes of posted results are of this fill
  // What the measurement measures: set before it starts, read by its thread only.
  int m_measureDevice = -1;
  ULONGLONG m_measureVolume = 0;
  unsigned m_measureGeneration = 0;
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // results posted after the dialog went are dropped
  CWorkerThread m_measurement{this, &CConfDevDlg::MeasureSelectedDevice, 0};
};

// The messages and descriptions of the dialog.
inline constexpr unsigned IDS_NO_DEVICES = 132;
inline constexpr unsigned IDS_FREE_SPACE = 151;
inline constexpr unsigned IDS_DESCRIPTION_SYSTEM_MEMORY = 178;
inline constexpr unsigned IDS_DESCRIPTION_HARD_DISK = 179;
inline constexpr unsigned IDS_DESCRIPTION_REMOVABLE = 180;
inline constexpr unsigned IDS_CONFIGURATION_CAPTION = 197;
inline constexpr unsigned IDS_HIDDEN_MEMORY_WARNING = 205;
inline constexpr unsigned IDS_HIDDEN_MEMORY_NOT_FOUND = 206;
inline constexpr unsigned IDS_FREE_MEMORY_WITH_HIDDEN = 208;
inline constexpr unsigned IDS_BUILD_IN_PROGRESS = 209;
inline constexpr unsigned IDS_DESCRIPTION_SOLID_STATE = 213;
inline constexpr unsigned IDS_DESCRIPTION_UNMANAGED_MEMORY = 214;
inline constexpr unsigned IDS_SCRAMBLE_OPTION = 237;

// The largest cache file the file system can hold in MB; 0 when it sets no limit. Unknown file systems get
// the FAT limit: a file too large fails only after the old cache is gone.
std::int64_t FileSizeCapMB(const std::optional<std::u16string>& fileSystem);

// Text with "%1!d!", "%2!d!", ... replaced by the numbers in order.
std::u16string FormatNumbers(std::u16string_view text, std::initializer_list<long long> numbers);

}  // namespace zv
