/*
 * Measures read speed on a control thread that OnInitDialog starts, so the window's thread stays
 * free. The control thread waits for the required caches, opens the files once if asked, then
 * starts the readers and samples their shared byte total until the time is up or the user cancels.
 * The readers take paths in turn under m_lock and leave when they find m_nextFile at -1. Changes
 * to the window after the start go through Post. The totals are final once the control thread has
 * posted End.
 */
#include "controlpanel/check_speed_dlg.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>

namespace zv {

std::u16string FormatReadSpeed(ULONGLONG bytes, DWORD elapsedMs) {
  if (elapsedMs == 0) return u"n/a";
  char text[64];
  // 209715200 bytes in 2000 ms are 104857.6 bytes per ms, shown as 102.40.
  std::snprintf(text, sizeof text, "%1.2f", static_cast<double>(bytes) / elapsedMs / 1024.0);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

CCheckSpeedDlg::CCheckSpeedDlg(ULONG requiredMask, std::vector<std::u16string>& files, Ports ports)
    : m_requiredMask(requiredMask), m_files(files), m_ports(std::move(ports)), m_fileCount(static_cast<long>(files.size())) {}

CCheckSpeedDlg::~CCheckSpeedDlg() {
  // The thread exists only if OnInitDialog ran.
  if (!m_control.joinable()) return;
  OnCancel();
  m_control.join();
}

void CCheckSpeedDlg::OnInitDialog() {
  m_ports.View.CentreOnParent();
  m_control = std::thread([this] { ControlThread(); });
}

void CCheckSpeedDlg::OnCancel() {
  std::lock_guard lock(m_lock);
  m_nextFile = m_fileCount;
  m_cancelled = true;
}

ULONGLONG CCheckSpeedDlg::TotalBytes() const {
  std::lock_guard lock(m_lock);
  return m_totalBytes;
}

bool CCheckSpeedDlg::Cancelled() const {
  std::lock_guard lock(m_lock);
  return m_cancelled;
}


void CCheckSpeedDlg::Post(std::function<void(CheckSpeedView&)> change) {
  // The closure binds the view itself, not this dialog, so it may run after the dialog is gone but
  // not after the view.
  m_ports.Ui.Post([&view = m_ports.View, change = std::move(change)] { change(view); });
}

void CCheckSpeedDlg::ControlThread() {
  {
    std::lock_guard lock(m_lock);
    m_nextFile = 0;
    m_totalBytes = 0;
  }
  const bool markedBusy = m_ports.System.MarkMachineBusy();
  Post([](CheckSpeedView& view) { view.SetProgressRange(0, 100); });
  WaitForCaches();
  if (Prepare) PrepareFiles();
  bool anyFile = false;
  {
    // The preparation may have emptied the list, and a reader would index its first element.
    std::lock_guard lock(m_lock);
    anyFile = m_fileCount > 0;
  }
  // Nothing to read: no run, no speed.
  if (anyFile) TimedRun();
  if (markedBusy) m_ports.System.UnmarkMachineBusy();
  Post([](CheckSpeedView& view) { view.End(1); });
}

void CCheckSpeedDlg::WaitForCaches() {
  ULONG loaded = 0;
  // A required mask of 0 ends the wait at once; required 5 with loaded 1 leaves 4 and asks again.
  while ((m_requiredMask & ~loaded) != 0 && !Cancelled()) {
    const std::optional<ULONG> mask = m_ports.System.LoadedCacheMask();
    if (!mask) return;  // the run measures whatever the driver serves
    loaded = *mask;
    m_ports.System.Sleep(kCacheWaitMs);
  }
}

void CCheckSpeedDlg::PrepareFiles() {
  Post([text = m_ports.LoadString(IDS_SPEED_PREPARING)](CheckSpeedView& view) { view.SetText(text); });
  const DWORD start = m_ports.System.TickCount();
  const size_t count = m_files.size();
  for (size_t d = 0; d < count && !Cancelled(); ++d) {
    const HANDLE file = m_ports.Files.OpenFile(m_files[d], OpenFlags);
    if (file != INVALID_HANDLE_VALUE) m_ports.Files.CloseHandle(file);
    const DWORD elapsed = m_ports.System.TickCount() - start;
    // The larger of two shares: index 50 of 200 gives 25, but 9000 ms give 30. The file share
    // stays below 100, so only the time limit can cut the list to the files before d.
    const size_t percent = std::max<size_t>(d * 100 / count, elapsed / kPrepareMsPerPercent);
    if (percent >= 100) {
      Post([](CheckSpeedView& view) { view.SetProgress(100); });
      std::lock_guard lock(m_lock);
      m_files.resize(d);
      m_fileCount = static_cast<long>(d);
      return;
    }
    Post([percent](CheckSpeedView& view) { view.SetProgress(static_cast<int>(percent)); });
  }
}

void CCheckSpeedDlg::TimedRun() {
  {
    std::lock_guard lock(m_lock);
    m_nextFile = 0;
  }
  std::vector<std::thread> readers;
  try {
    for (int i = 0; i < kReaders; ++i) readers.emplace_back([this] { ReaderThread(); });
  } catch (const std::system_error&) {
    // Fewer readers measure less, but still measure.
  }
  const DWORD start = m_ports.System.TickCount();
  for (;;) {
    {
      std::lock_guard lock(m_lock);
      if (m_nextFile >= m_fileCount) m_nextFile = 0;
      // Elapsed time, not a deadline on the tick count: the count wraps every 49.7 days.
      if (m_ports.System.TickCount() - start > kRunMs || m_cancelled) {
        m_nextFile = -1;
        break;
      }
    }
    m_ports.System.Sleep(kPassMs);
    const DWORD elapsed = m_ports.System.TickCount() - start;
    m_elapsedMs = elapsed;
    // One percent is 200 ms, so 5000 ms show 25.
    const int progress = static_cast<int>(std::min<DWORD>(elapsed / (kRunMs / 100), 100));
    const std::u16string text = Caption + u" (" + FormatReadSpeed(TotalBytes(), elapsed) + u" MB/s)...";
    Post([progress, text](CheckSpeedView& view) {
      view.SetProgress(progress);
      view.SetText(text);
    });
  }
  m_elapsedMs = m_ports.System.TickCount() - start;
  for (std::thread& reader : readers) reader.join();
}

void CCheckSpeedDlg::ReaderThread() {
  // Unbuffered reads need an aligned buffer: 4 KiB more than a read, used from its first 4 KiB boundary.
  constexpr size_t kAlign = 4096;
  const auto raw = std::make_unique<char[]>(kReadBytes + kAlign);
  // A block at 0x1010 is used from 0x2000.
  char* const buffer = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw.get()) + kAlign - 1) & ~(kAlign - 1));
  const HANDLE event = m_ports.Files.CreateReadEvent();
  DWORD previous = 0;
  for (;;) {
    std::u16string path;
    {
      std::lock_guard lock(m_lock);
      // Adding before the stop test counts a read that was still running when the time ran out.
      m_totalBytes += previous;
      if (m_nextFile == -1) break;
      if (m_nextFile >= m_fileCount) m_nextFile = 0;
      path = m_files[static_cast<size_t>(m_nextFile++)];
    }
    previous = ReadFileHead(m_ports.Files, path, OpenFlags, buffer, kReadBytes, event, kReadTimeoutMs);
  }
  if (event) m_ports.Files.CloseHandle(event);
}

}  // namespace zv
