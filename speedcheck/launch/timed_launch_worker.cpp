/*
 * Times one start of an application on the calling thread. Run first evens out the machine's
 * state: it empties the file cache, fills and frees memory, preloads the registry files and waits
 * for a quiet disk. It then starts the application, publishes it so that Abort can end it from
 * another thread, and watches it until it ends, is aborted or the polls run out. No run clears the
 * abort flag, and the disk figure carries over from the idle wait into the watch.
 */
#include "speedcheck/launch/timed_launch_worker.h"

#include "controlpanel/text_format.h"
#include "driver/control_records.h"
#include "speedcheck/ramgulp/ram_gulper.h"

#include <algorithm>

namespace zv::measure {

namespace {

constexpr DWORD kIdleDiskFigure = 5;

// The text of 133 holds a "%.2f" for the seconds, which the text formatter does not take: the seconds are
// given to it as ready text.
std::u16string DiskActivityText(const std::u16string& pattern, const std::u16string& title, DWORD ms,
                                ULONGLONG reads) {
  const auto readCount = static_cast<std::int64_t>(static_cast<LONG>(static_cast<DWORD>(reads)));
  return FormatPrintf(pattern, {title, ms / 1000.0, readCount});
}

}  // namespace

TimedLaunchWorker::TimedLaunchWorker(Ports ports, DWORD watchPolls) : m_ports(std::move(ports)), m_watchPolls(watchPolls) {}

// If the application is already published it is ended here; if not, Run finds the flag set right
// after publishing and ends it itself.
void TimedLaunchWorker::Abort() {
  std::lock_guard lock(m_lock);
  m_abort = true;
  if (m_running) m_running->Terminate();
}

void TimedLaunchWorker::Publish(LaunchedApplication* application) {
  std::lock_guard lock(m_lock);
  m_running = application;
}

// False once an abort is seen, before or after the sleep. The sleep itself is not cut short.
bool TimedLaunchWorker::Pause(DWORD ms) {
  if (m_abort) return false;
  m_ports.clock.Sleep(ms);
  return !m_abort;
}

void TimedLaunchWorker::Run(const std::u16string& title, const std::u16string& applicationPath) {
  LaunchView& view = m_ports.view;
  LaunchMachine& machine = m_ports.machine;
  m_title = title;
  view.SetStatus(FormatPrintf(m_ports.text(IDS_LAUNCH_INITIALIZING), {title}));
  m_runTime = 0;
  if (!m_countersOpen) {
    machine.OpenCounters();
    m_countersOpen = true;
  }
  view.SetProgress(0);
  view.SetStatus(FormatPrintf(m_ports.text(IDS_LAUNCH_EMPTYING_CACHE), {title}));
  machine.EmptyFileCache();
  // Pressure comes before the preload, as it could push freshly loaded registry files out of
  // memory again.
  PressMemory();
  PreloadRegistry();
  view.SetProgress(100);
  WaitForIdle();

  const DWORD startTick = m_ports.clock.Tick();
  DWORD error = 0;
  std::unique_ptr<LaunchedApplication> application = machine.StartApplication(applicationPath, &error);
  if (!application) {
    view.ShowStartFailure(m_ports.text(IDS_LAUNCH_CANNOT_START));
    return;
  }
  Publish(application.get());
  // An abort that came before the application was published could not end it.
  if (m_abort) application->Terminate();
  while (machine.DiscardJournal() == DIO_JORNAL_RECORDS && !m_abort) {
  }
  Watch(*application, startTick);
  if (!application->WaitForEnd(100)) application->Terminate();
  // Withdrawn before the object is destroyed, or Abort could call Terminate through a dangling
  // pointer.
  Publish(nullptr);
  application.reset();
  // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
  // 32. The closing wait and a forced end are not counted.
  m_runTime = m_lastTick - startTick;
}

void TimedLaunchWorker::PressMemory() {
  LaunchMachine& machine = m_ports.machine;
  machine.BeginPressure();
  Pause(10);
  const ULONGLONG startAvailable = machine.AvailableMemory();
  // Held at 0, since the unsigned difference would wrap to a huge number when less than the margin
  // is available.
  const ULONGLONG room = startAvailable > kGulpMemoryMargin ? startAvailable - kGulpMemoryMargin : 0;
  std::vector<void*> blocks;
  // Linux overcommits: a commit does not fail, the OOM killer strikes instead. Blocks are taken only while
  // the margin of available memory stays free.
  for (DWORD i = 0; i < kPressureBlocks && !m_abort; ++i) {
    const ULONGLONG available = machine.AvailableMemory();
    if (!RoomForBlock(available, kPressureBlockSize)) break;
    void* block = machine.CommitBlock(kPressureBlockSize);
    if (!block) break;
    blocks.push_back(block);
    Pause(100);
    const ULONGLONG taken = startAvailable > available ? startAvailable - available : 0;
    // Pressure fills the first half of the bar: with 8 GB of room and 2 GB taken it shows 12.
    m_ports.view.SetProgress(room ? static_cast<int>(std::min<ULONGLONG>(taken * 50 / room, 50)) : 50);
  }
  machine.EndPressure();
  for (void* block : blocks) machine.ReleaseBlock(block);
  m_ports.view.SetProgress(50);
  Pause(500);
}

void TimedLaunchWorker::PreloadRegistry() {
  const std::vector<std::u16string> files = m_ports.machine.RegistryFiles();
  for (std::size_t k = 0; k < files.size(); ++k) {
    m_ports.view.SetProgress(static_cast<int>(50 + k * 50 / files.size()));
    m_ports.machine.PreloadFile(files[k]);
  }
}

void TimedLaunchWorker::WaitForIdle() {
  m_diskFigure = 100;
  m_processorFigure = 0;
  do {
    if (!Pause(100)) break;
    m_ports.view.SetStatus(m_ports.text(IDS_LAUNCH_WAITING_FOR_IDLE));
    m_ports.machine.CollectCounters();
    // Nine tenths of the old figure are kept. With a disk time of 0 it falls from 100 to 90, 81,
    // 72 and reaches 5 after 23 rounds, so even a quiet machine waits about 2.3 seconds.
    m_diskFigure = (m_diskFigure * 9 + m_ports.machine.DiskTime()) / 10;
    m_ports.view.SetProgress(m_diskFigure);
  } while (m_diskFigure > static_cast<LONG>(kIdleDiskFigure) && !m_abort);
}

void TimedLaunchWorker::Watch(LaunchedApplication& application, DWORD startTick) {
  LaunchMachine& machine = m_ports.machine;
  const std::u16string pattern = m_ports.text(IDS_LAUNCH_DISK_ACTIVITY);
  m_lastTick = m_ports.clock.Tick();
  for (DWORD poll = 0; poll < m_watchPolls; ++poll) {
    if (m_abort || application.WaitForEnd(50)) break;
    const ULONGLONG reads = application.ReadOperations();
    m_ports.view.SetStatus(DiskActivityText(pattern, m_title, m_ports.clock.Tick() - startTick, reads));
    machine.CollectCounters();
    m_diskFigure = (m_diskFigure * 9 + machine.DiskTime()) / 10;
    m_processorFigure = (m_processorFigure * 9 + (100 - machine.IdleTime())) / 10;
    m_ports.view.SetProgress(std::max(m_diskFigure, m_processorFigure));
    // An application that ends during the waits below is timed up to this tick.
    m_lastTick = m_ports.clock.Tick();
    if (application.WaitForEnd(100)) break;
    if (application.WaitForInputIdle(100)) application.CloseWindows();
  }
}

}  // namespace zv::measure
