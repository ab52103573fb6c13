// The cache and device commands of the main window, behind one interface so the window can be tested without
// them and they without the window.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/handle_holder.h"
#include "driver/control_records.h"
#include "ui/message_box.h"

namespace zv {

// What the main window gives its commands.
struct MainCommandLinks {
  // The driver's slot as the selected list item carries it; none without a selection.
  std::function<std::optional<DioVolumeSlot>()> selectedSlot;
  std::function<bool()> driverLinked;
  // "Global\ZenvaroCacheNowEvent" as the status refresh keeps it (empty while the service does not run).
  std::function<HandleHolder&()> cacheNowEvent;
  std::function<void()> stopStatusTimer;
  std::function<void()> startStatusTimer;
  std::function<void()> startListFill;  // the fill on its own thread
  std::function<void()> fillListNow;    // the fill on the calling thread
  std::function<void(const std::u16string&)> setBuildButtonText;
  // The build record's progress (the status line's percentage); may be left empty.
  std::function<void(ULONG percent)> setBuildProgress;
  ui::MessageBoxPort* messages = nullptr;  // owned by the main window
};

// Which items of the device context menu apply.
struct DeviceMenuState {
  bool show = false;  // false: no device is selected, no menu
  bool ejectEnabled = false;
  bool enableEnabled = false;
  bool disableEnabled = false;
};

class MainWindowCommands {
 public:
  virtual ~MainWindowCommands() = default;
  virtual void OnAddDevice() = 0;
  virtual void OnRemoveDevice() = 0;
  virtual void OnStopCaching() = 0;
  virtual void OnRestartCaching() = 0;
  // forceRebuild: the Alt key was held.
  virtual void OnBuildCacheNow(bool forceRebuild) = 0;
  virtual void OnShowCacheContent() = 0;
  // skipDirectPass: the Ctrl key was held.
  virtual void OnCheckSpeed(bool skipDirectPass) = 0;
  virtual DeviceMenuState OnDeviceContextMenu() = 0;
  virtual void OnToggleVolume() = 0;
  virtual void OnEjectDevice() = 0;
};

}  // namespace zv
