#include "controlpanel/qt/main_window_commands_qt.h"

namespace zv {
namespace {

// Stand-in until the commands are built.
class NoCommands : public MainWindowCommands {
 public:
  void OnAddDevice() override {}
  void OnRemoveDevice() override {}
  void OnStopCaching() override {}
  void OnRestartCaching() override {}
  void OnBuildCacheNow(bool) override {}
  void OnShowCacheContent() override {}
  void OnCheckSpeed(bool) override {}
  DeviceMenuState OnDeviceContextMenu() override { return {}; }
  void OnToggleVolume() override {}
  void OnEjectDevice() override {}
};

}  // namespace

std::unique_ptr<MainWindowCommands> MakeQtMainWindowCommands(QWidget*, MainCommandLinks) {
  return std::make_unique<NoCommands>();
}

}  // namespace zv
