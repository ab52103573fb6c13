// What one timed start needs around it: the window it reports to, the machine it prepares, the application it
// starts and the clock it waits by.
#pragma once

#include "platform/base/win_types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zv::measure {

// The dialog's controls. Called on the worker's thread: the window posts each call to its own thread.
class LaunchView {
 public:
  virtual ~LaunchView() = default;
  virtual void SetStatus(std::u16string text) = 0;
  virtual void SetProgress(int percent) = 0;
  // The application could not be started: an error box with this text and no title.
  virtual void ShowStartFailure(std::u16string text) = 0;
};

// The application under test, started and watched by the worker.
class LaunchedApplication {
 public:
  virtual ~LaunchedApplication() = default;
  // True when it has ended, waiting up to `ms`.
  virtual bool WaitForEnd(DWORD ms) = 0;
  // Its read operations so far.
  virtual ULONGLONG ReadOperations() = 0;
  // True when it is ready for input, waiting up to `ms`.
  virtual bool WaitForInputIdle(DWORD ms) = 0;
  // Asks its windows to close.
  virtual void CloseWindows() = 0;
  // Ends it at once; called from the window's thread on "Abort" while the worker may be watching it.
  virtual void Terminate() = 0;
};

// The machine brought into a repeatable state before the start.
class LaunchMachine {
 public:
  virtual ~LaunchMachine() = default;
  // Sets up the disk and processor counters; called once, failures leave both reading idle.
  virtual void OpenCounters() = 0;
  // Takes a sample of both counters.
  virtual void CollectCounters() = 0;
  // Percent of disk time over the last two samples; 0 when it cannot be read.
  virtual LONG DiskTime() = 0;
  // Percent of idle processor time over the last two samples; 100 when it cannot be read.
  virtual LONG IdleTime() = 0;

  // False when the system's file cache could not be emptied (not allowed); the run goes on.
  virtual bool EmptyFileCache() = 0;

  // The pressure's events made and its allocator programs started and told to begin.
  virtual void BeginPressure() = 0;
  // Available physical memory in bytes.
  virtual ULONGLONG AvailableMemory() = 0;
  // A committed read-write block with its pages really taken (filled with zeros), or nullptr.
  virtual void* CommitBlock(SIZE_T size) = 0;
  virtual void ReleaseBlock(void* block) = 0;
  // The allocators told to end, and waited for.
  virtual void EndPressure() = 0;

  // The drive paths of the registry store's files, read through the driver before each start.
  virtual std::vector<std::u16string> RegistryFiles() = 0;
  // DIO_NT_PRELOAD_FILE; failures ignored.
  virtual void PreloadFile(const std::u16string& drivePath) = 0;
  // DIO_NT_GET_JORNAL once: the records' count, 0 when the driver did not answer.
  virtual ULONG DiscardJournal() = 0;

  // The application started; null with *error set when it cannot be.
  virtual std::unique_ptr<LaunchedApplication> StartApplication(const std::u16string& path, DWORD* error) = 0;
};

class LaunchClock {
 public:
  virtual ~LaunchClock() = default;
  virtual DWORD Tick() = 0;
  virtual void Sleep(DWORD ms) = 0;
};

using LaunchText = std::function<std::u16string(UINT id)>;

}  // namespace zv::measure
