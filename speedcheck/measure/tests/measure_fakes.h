// Fakes of the speed check's ports: a driver that journals what the runs read and counts their bytes, a
// timed start that plays scripted runs, and the window and machine as records.
#pragma once

#include "speedcheck/launch/timed_launch_dialog.h"
#include "speedcheck/measure/measure_ports.h"
#include "ui/file_dialogs.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zvtest {

using zv::DIO_JORNAL_RECORDS;
using zv::DIO_PATH_CHARS;
using zv::DioJornal;
using zv::DioJornalRecord;
using zv::DioStat;

inline DioJornalRecord JornalRecord(const std::u16string& name, ULONG readBytes, ULONG nameHash = 7,
                                    ULONGLONG fileId = 1, ULONG flags = 0) {
  DioJornalRecord record{};
  std::copy_n(name.data(), std::min<size_t>(name.size(), DIO_PATH_CHARS - 1), record.FullName);
  record.NameHash = nameHash;
  record.FileId = fileId;
  record.ReadBytes = readBytes;
  record.ReadCount = 1;
  record.Flags = flags;
  return record;
}

// The driver: caching on or off, a journal that the runs fill and GetJornal empties 100 records at a time,
// and statistics counters the cached runs move. `events` holds the requests and the timed starts in order.
class FakeMeasureDriver final : public zv::measure::MeasureDriver {
 public:
  void Link() override { events.push_back("link"); }
  void CachingOff() override {
    cachingOn = false;
    events.push_back("off");
  }
  void CachingOn() override {
    cachingOn = true;
    events.push_back("on");
  }
  bool GetStat(DioStat& out) override {
    if (!present) return false;
    out = stat;
    return true;
  }
  bool GetJornal(DioJornal& out) override {
    if (!present) return false;
    size_t count = std::min<size_t>(journal.size(), DIO_JORNAL_RECORDS);
    if (count > 1) count -= std::min(heldBack, count - 1);
    out.Count = static_cast<ULONG>(count);
    std::copy_n(journal.begin(), count, out.Records);
    journal.erase(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(count));
    return true;
  }

  bool present = true;  // false: no driver, every request fails
  bool cachingOn = true;
  std::vector<DioJornalRecord> journal;
  size_t heldBack = 0;  // records of each reply kept for the next one, as the driver keeps entries it moved
  DioStat stat{};
  std::vector<std::string> events;
};

// One scripted run: its time, what it reads and what the cache served; `abort` presses "Abort" during it.
struct ScriptedRun {
  ScriptedRun(DWORD time = 0, std::vector<DioJornalRecord> read = {}, ULONGLONG cached = 0, ULONGLONG source = 0)
      : timeMs(time), reads(std::move(read)), cacheBytes(cached), sourceBytes(source) {}

  DWORD timeMs = 0;
  std::vector<DioJornalRecord> reads;
  ULONGLONG cacheBytes = 0;
  ULONGLONG sourceBytes = 0;
  bool abort = false;
};

class FakeLaunch final : public zv::measure::TimedLaunchDialog {
 public:
  FakeLaunch(FakeMeasureDriver& driver, std::deque<ScriptedRun>& script) : m_driver(driver), m_script(script) {}

  void SetApplicationPath(std::u16string path) override {
    m_driver.events.push_back("path " + std::string(path.begin(), path.end()));
  }
  void SetTitle(std::u16string title) override { m_title = std::move(title); }
  void Run() override {
    m_driver.events.push_back("run " + std::string(m_title.begin(), m_title.end()) +
                              (m_driver.cachingOn ? " (on)" : " (off)"));
    m_runTime = 0;
    if (m_script.empty()) return;
    const ScriptedRun run = m_script.front();
    m_script.pop_front();
    m_runTime = run.timeMs;
    m_aborted = m_aborted || run.abort;
    m_driver.journal.insert(m_driver.journal.end(), run.reads.begin(), run.reads.end());
    m_driver.stat.CacheBytes += run.cacheBytes;
    m_driver.stat.OrigBytes += run.sourceBytes + 4096;
    m_driver.stat.UntrackedBytes += 4096;  // reads the check does not count
  }
  DWORD RunTime() const override { return m_runTime; }
  bool Aborted() const override { return m_aborted; }

 private:
  FakeMeasureDriver& m_driver;
  std::deque<ScriptedRun>& m_script;
  std::u16string m_title;
  DWORD m_runTime = 0;
  bool m_aborted = false;
};

class FakeMeasureSystem final : public zv::measure::MeasureSystem {
 public:
  bool FileExists(const std::u16string& path) override { return path == existingFile; }
  bool CtrlHeld() override {
    if (ctrl.empty()) return false;
    const bool held = ctrl.front();
    ctrl.pop_front();
    return held;
  }
  std::u16string LocalTimeText() override { return u"Friday, December 18, 2026 02:30:00"; }
  std::u16string LastApplicationPath() override { return lastPath; }
  void StoreLastApplicationPath(const std::u16string& path) override { lastPath = path; }
  void StartUsagelens(const std::u16string& argument) override { usagelens.push_back(argument); }

  std::u16string existingFile = u"/opt/app/bin/reader";
  std::deque<bool> ctrl;  // answers of CtrlHeld in turn; then not held
  std::u16string lastPath;
  std::vector<std::u16string> usagelens;
};

class RecordingMainView final : public zv::measure::MainDlgView {
 public:
  void Centre() override { centred = true; }
  void SetApplicationPath(const std::u16string& value) override { path = value; }
  std::u16string ApplicationPath() const override { return path; }
  void SetPassRange(int lowValue, int highValue) override {
    low = lowValue;
    high = highValue;
  }
  void SetPassesText(const std::u16string& text) override { passes = text; }
  std::u16string PassesText() const override { return passes; }
  void End(int code) override { exitCode = code; }

  bool centred = false;
  std::u16string path;
  std::u16string passes;
  int low = 0;
  int high = 0;
  std::optional<int> exitCode;
};

class FakeFileDialogs final : public zv::ui::FileDialogPort {
 public:
  std::optional<std::u16string> OpenFile(const zv::ui::OpenFileRequest& request) override {
    opened.push_back(request.startPath);
    return chosen;
  }
  std::optional<std::u16string> SaveFile(const zv::ui::SaveFileRequest&) override { return std::nullopt; }
  std::optional<std::u16string> ChooseFolder(const std::u16string&) override { return std::nullopt; }

  std::optional<std::u16string> chosen;
  std::vector<std::u16string> opened;
};

}  // namespace zvtest
