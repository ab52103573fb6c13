// The read-speed check: after the caches it needs are loaded and every file was opened once, eight readers
// read the first megabyte of one file after another from a shared round-robin list for 20 seconds while the
// dialog shows the running speed. The check-speed command runs it with caching off and again with it on.
#pragma once

#include "controlpanel/check_speed_view.h"
#include "controlpanel/speed_read_api.h"
#include "ui/ui_thread.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zv {

constexpr unsigned IDS_SPEED_PREPARING = 171;

// What the check needs of the system besides the files; tests give a clock that they move themselves.
class CheckSpeedSystem {
 public:
  virtual ~CheckSpeedSystem() = default;
  // Milliseconds, wrapping as GetTickCount does.
  virtual DWORD TickCount() = 0;
  virtual void Sleep(DWORD milliseconds) = 0;
  // The volume slots whose caches the driver reports loaded; nullopt when it cannot be asked.
  virtual std::optional<ULONG> LoadedCacheMask() = 0;
  // Sets the service's non-idle event when it exists (it is never created here); true when it was set.
  virtual bool MarkMachineBusy() = 0;
  // Resets the event MarkMachineBusy set.
  virtual void UnmarkMachineBusy() = 0;
};

// What the caller reads after a pass.
struct SpeedPassResult {
  ULONGLONG TotalBytes = 0;
  DWORD ElapsedMs = 0;
  bool Cancelled = false;
};

// The running text's speed: bytes per millisecond over 1024, two decimals; "n/a" without elapsed time.
std::u16string FormatReadSpeed(ULONGLONG bytes, DWORD elapsedMs);

class CCheckSpeedDlg {
 public:
  struct Ports {
    CheckSpeedView& View;
    ui::UiThreadPoster& Ui;
    CheckSpeedSystem& System;
    SpeedReadApi& Files;
    std::function<std::u16string(unsigned id)> LoadString;
  };

  static constexpr int kReaders = 8;
  static constexpr DWORD kRunMs = 20000;
  static constexpr DWORD kPrepareMsPerPercent = 300;  // the preparation ends after 30 s
  static constexpr DWORD kPassMs = 100;
  static constexpr DWORD kCacheWaitMs = 20;
  static constexpr DWORD kReadBytes = 0x100000;
  static constexpr DWORD kReadTimeoutMs = 10000;

  // `files` stays the caller's; the preparation may shorten it.
  CCheckSpeedDlg(ULONG requiredMask, std::vector<std::u16string>& files, Ports ports);
  // Waits for the control thread, which has waited for the readers.
  ~CCheckSpeedDlg();
  CCheckSpeedDlg(const CCheckSpeedDlg&) = delete;
  CCheckSpeedDlg& operator=(const CCheckSpeedDlg&) = delete;

  DWORD OpenFlags = 0;    // extra open flags of every file
  std::u16string Caption;  // the pass's name in the running text
  bool Prepare = true;    // open every file once before the timed run

  void OnInitDialog();
  void OnCancel();

  ULONGLONG TotalBytes() const;
  DWORD ElapsedMs() const { return m_elapsedMs; }
  bool Cancelled() const;

 private:
  void ControlThread();
  void WaitForCaches();
  void PrepareFiles();
  void TimedRun();
  void ReaderThread();
  void Post(std::function<void(CheckSpeedView&)> change);

  ULONG m_requiredMask;
  std::vector<std::u16string>& m_files;
  Ports m_ports;
  mutable std::mutex m_lock;  // m_nextFile, m_fileCount, m_totalBytes, m_cancelled
  long m_fileCount;           // the list's length; the preparation may shorten the list
  long m_nextFile = 0;        // -1 stops the readers
  ULONGLONG m_totalBytes = 0;
  bool m_cancelled = false;
  std::atomic<DWORD> m_elapsedMs{0};
  std::thread m_control;
};

}  // namespace zv
