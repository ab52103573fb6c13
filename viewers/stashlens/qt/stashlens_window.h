// The cache content viewer's list view in the frame window, with the window's file dialogs, exclude dialog,
// the driver's caching switch and the start of the statistics viewer.
#pragma once

#include "controlpanel/caching_switch.h"
#include "ui/qt/qt_file_dialogs.h"
#include "viewers/frame/qt/frame_window.h"
#include "viewers/stashlens/qt/exclude_dialog.h"
#include "viewers/stashlens/stashlens_presenter.h"

#include <memory>
#include <string>

namespace zv {

// Starts Usagelens from this program's folder, detached.
class QtProgramStarter final : public ProgramStarter {
 public:
  void StartStatisticsViewer(const std::u16string& argument) override;
};

class StashlensWindowView final : public viewers::ListViewHandler {
 public:
  StashlensWindowView(viewers::FrameWindow& window, std::u16string cachePath);

  void OnCreate() override { m_view.OnCreate(); }
  void OnColumnClick(int column) override { m_view.OnColumnClick(column); }
  void OnDoubleClick(int row) override { m_view.OnDoubleClick(row); }
  void OnKeyDown(int key) override { m_view.OnKeyDown(key); }
  void OnContextMenu(ui::Point screen) override { m_view.OnContextMenu(screen); }
  bool OnCommand(UINT command) override { return m_view.OnCommand(command); }

 private:
  ui::QtFileDialogs m_files;
  DriverCachingSwitch m_caching;
  QtExcludeDialogs m_exclude;
  QtProgramStarter m_programs;
  CStashlensView m_view;
};

}  // namespace zv
