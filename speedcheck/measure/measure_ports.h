// What the speed check's main dialog asks of its window, the driver and the machine. The Qt window and the
// tests' fakes implement them; the presenter calls them on the window's thread only.
#pragma once

#include "driver/control_records.h"

#include <string>

namespace zv::measure {

// Control ids of dialog 129.
constexpr int IDC_APPLICATION_PATH = 1001;
constexpr int IDC_BROWSE = 1002;
constexpr int IDC_PASSES = 1003;
constexpr int IDC_PASSES_SPIN = 1005;
constexpr int IDC_START = 1;
constexpr int IDC_EXIT = 2;

class MainDlgView {
 public:
  virtual ~MainDlgView() = default;
  virtual void Centre() = 0;
  virtual void SetApplicationPath(const std::u16string& path) = 0;
  virtual std::u16string ApplicationPath() const = 0;
  virtual void SetPassRange(int low, int high) = 0;
  virtual void SetPassesText(const std::u16string& text) = 0;
  virtual std::u16string PassesText() const = 0;
  // Closes the window and ends the program's loop with `exitCode`.
  virtual void End(int exitCode) = 0;
};

// The driver's control device; every request fails quietly when there is no driver.
class MeasureDriver {
 public:
  virtual ~MeasureDriver() = default;
  virtual void Link() = 0;
  virtual void CachingOff() = 0;  // DIO_NT_RESET_CACHE
  virtual void CachingOn() = 0;   // DIO_NT_LOOKUP_CACHE
  virtual bool GetStat(DioStat& stat) = 0;
  virtual bool GetJornal(DioJornal& jornal) = 0;
};

class MeasureSystem {
 public:
  virtual ~MeasureSystem() = default;
  // Whether the file's status can be read.
  virtual bool FileExists(const std::u16string& path) = 0;
  virtual bool CtrlHeld() = 0;
  // The first line of a measures.txt entry: the long local date and time.
  virtual std::u16string LocalTimeText() = 0;
  // The "lastapppath" setting of the current user; empty when there is none.
  virtual std::u16string LastApplicationPath() = 0;
  virtual void StoreLastApplicationPath(const std::u16string& path) = 0;
  // Starts the statistics viewer beside this program with the one argument, not waiting for it.
  virtual void StartUsagelens(const std::u16string& argument) = 0;
};

}  // namespace zv::measure
