/*
 * Connects the cache and device commands to their Qt dialogs and the driver system. A command
 * enters through the interface the main window's presenter uses, is forwarded to
 * MainCacheCommands, and comes back to the windows class whenever it needs a dialog or a pause.
 */
#include "controlpanel/qt/main_window_commands_qt.h"

#include "controlpanel/cache_commands_system.h"
#include "controlpanel/qt/alloc_dlg_window.h"
#include "controlpanel/qt/check_speed_window.h"
#include "controlpanel/qt/conf_dev_dlg_window.h"
#include "controlpanel/qt/wizard_window.h"

#include <QEventLoop>
#include <QTimer>

namespace zv {
namespace {

class QtCacheCommandsWindows final : public CacheCommandsWindows {
 public:
  explicit QtCacheCommandsWindows(QWidget* mainWindow) : m_mainWindow(mainWindow) {}

  DeviceConfigResult RunDeviceConfig() override {
    // The dialog is given this wizard by reference, so it is created first and lives until the
    // dialog returns.
    QtDeviceConfigWizard wizard(m_mainWindow);
    const DeviceConfigOutcome outcome = RunDeviceConfigDialog(m_mainWindow, wizard);
    // Only ID_OK counts as accepted; the lists are passed on whatever the result.
    return {outcome.result == ID_OK, outcome.configured, outcome.edited, outcome.current};
  }

  void RunAllocation(const DeviceList& wanted, const DeviceList& inForce) override {
    RunAllocationDialog(m_mainWindow, wanted, inForce);
  }

  SpeedPassResult RunSpeedPass(ULONG requiredMask, std::vector<std::u16string>& files, DWORD openFlags,
                               const std::u16string& caption) override {
    return RunCheckSpeedDialog(m_mainWindow, requiredMask, files, openFlags, caption);
  }

  // The window keeps painting; clicks and keys wait until the command is done.
  void Wait(DWORD milliseconds) override {
    // Timers and posted calls still run in this nested loop, so a caller must expect its state to
    // change across a wait.
    QEventLoop loop;
    // The local loop is the receiver, so a timer that has not fired cannot call it after it is
    // gone.
    QTimer::singleShot(static_cast<int>(milliseconds), &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
  }

 private:
  QWidget* m_mainWindow;
};

class QtMainWindowCommands final : public MainWindowCommands {
 public:
  QtMainWindowCommands(QWidget* mainWindow, MainCommandLinks links)
      : m_windows(mainWindow), m_commands(std::move(links), m_system, m_windows) {}

  void OnAddDevice() override { m_commands.OnAddDevice(); }
  void OnRemoveDevice() override { m_commands.OnRemoveDevice(); }
  void OnStopCaching() override { m_commands.OnStopCaching(); }
  void OnRestartCaching() override { m_commands.OnRestartCaching(); }
  void OnBuildCacheNow(bool forceRebuild) override { m_commands.OnBuildCacheNow(forceRebuild); }
  void OnShowCacheContent() override { m_commands.OnShowCacheContent(); }
  void OnCheckSpeed(bool skipDirectPass) override { m_commands.OnCheckSpeed(skipDirectPass); }
  DeviceMenuState OnDeviceContextMenu() override { return m_commands.OnDeviceContextMenu(); }
  void OnToggleVolume() override { m_commands.OnToggleVolume(); }
  void OnEjectDevice() override { m_commands.OnEjectDevice(); }

 private:
  // m_commands is constructed from the two members above it, so they must stay declared first;
  // they are also destroyed after it.
  DriverCacheCommandsSystem m_system;
  QtCacheCommandsWindows m_windows;
  MainCacheCommands m_commands;
};

}  // namespace

std::unique_ptr<MainWindowCommands> MakeQtMainWindowCommands(QWidget* mainWindow, MainCommandLinks links) {
  return std::make_unique<QtMainWindowCommands>(mainWindow, std::move(links));
}

}  // namespace zv
