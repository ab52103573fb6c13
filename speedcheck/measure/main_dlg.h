// The speed check's main dialog: the application to test, the number of passes, and the check itself, which
// times the application's start with caching off and on, logs every run to measures.txt, lists the files the
// cached runs read in filesread.txt and opens the statistics viewer on that list.
#pragma once

#include "speedcheck/launch/timed_launch_dialog.h"
#include "speedcheck/measure/measure_ports.h"
#include "ui/file_dialogs.h"
#include "ui/message_box.h"

#include <functional>
#include <memory>
#include <string>

namespace zv::measure {

constexpr UINT IDS_MEASURE_CAPTION = 128;
constexpr UINT IDS_NO_EXECUTABLE = 134;
constexpr UINT IDS_WARMING_UP = 135;
constexpr UINT IDS_PASS_DIRECT = 136;
constexpr UINT IDS_PASS_CACHED = 137;
constexpr UINT IDS_CHECK_RESULT = 138;

// Shown when "lastapppath" is not set: the mail program in the programs folder.
inline constexpr char16_t kDefaultApplication[] = u"/usr/bin/thunderbird";

struct MainDlgPorts {
  MainDlgView& View;
  MeasureDriver& Driver;
  MeasureSystem& System;
  ui::MessageBoxPort& Messages;
  ui::FileDialogPort& Files;
  // One timed-start dialog per check, reused for all its runs.
  std::function<std::unique_ptr<TimedLaunchDialog>()> MakeLaunch;
  std::function<std::u16string(UINT id)> LoadString;
  // measures.txt and filesread.txt go here: the program's folder, with its trailing separator.
  std::string FileFolder;
};

class CMainDlg {
 public:
  static constexpr int kMinPasses = 1;
  static constexpr int kMaxPasses = 128;
  static constexpr int kDefaultPasses = 5;
  static constexpr size_t kPathChars = 259;
  // A collection asks until a reply comes back empty, at most this often: other programs keep reading.
  static constexpr int kJornalRequests = 64;
  static constexpr int kExitCode = 2;

  explicit CMainDlg(MainDlgPorts ports);

  void InitMainDialog();
  void BrowseApplication();
  void RunSpeedCheck();
  void Exit();

 private:
  class Check;
  MainDlgPorts m_ports;
};

}  // namespace zv::measure
