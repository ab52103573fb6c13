// The speed check with its real timed start against the real daemon: a program copied onto the source
// volume is started, watched and timed with caching off and on, and what it read is listed. Only what would
// take the shared machine's memory, caches or patience is left out: no pressure, no dropped caches, and the
// disks are taken as idle.
#include "common/driver_link.h"
#include "platform/base/utf.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "platform/win32/process_api.h"
#include "speedcheck/launch/host_launch_machine.h"
#include "speedcheck/launch/qt/timed_launch_window.h"
#include "speedcheck/measure/main_dlg.h"
#include "speedcheck/measure/tests/measure_fakes.h"
#include "speedcheck/measure/zenvar_measure_driver.h"
#include "tests/e2e/speed_check_files.h"
#include "tests/e2e/zenvar_world.h"
#include "testsupport/display_env.h"
#include "testsupport/file_text.h"
#include "ui/resource_string.h"
#include "ui/testsupport/recording_messages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace zvtest {
namespace {

// The host's machine, but nothing that reaches beyond this test: no room for pressure blocks, no allocators,
// no dropped system cache, and disks reported idle whatever else runs beside.
class SharedHostMachine final : public zv::measure::LaunchMachine {
 public:
  void OpenCounters() override { m_host.OpenCounters(); }
  void CollectCounters() override { m_host.CollectCounters(); }
  LONG DiskTime() override { return 0; }
  LONG IdleTime() override { return m_host.IdleTime(); }
  bool EmptyFileCache() override { return false; }
  void BeginPressure() override {}
  ULONGLONG AvailableMemory() override { return 0; }
  void* CommitBlock(SIZE_T) override { return nullptr; }
  void ReleaseBlock(void*) override {}
  void EndPressure() override {}
  std::vector<std::u16string> RegistryFiles() override { return m_host.RegistryFiles(); }
  void PreloadFile(const std::u16string& drivePath) override { m_host.PreloadFile(drivePath); }
  ULONG DiscardJournal() override { return m_host.DiscardJournal(); }
  std::unique_ptr<zv::measure::LaunchedApplication> StartApplication(const std::u16string& path,
                                                                      DWORD* error) override {
    return m_host.StartApplication(path, error);
  }

 private:
  zv::measure::HostLaunchMachine m_host{""};
};

class TickClock final : public zv::measure::LaunchClock {
 public:
  DWORD Tick() override { return GetTickCount(); }
  void Sleep(DWORD ms) override { ::Sleep(ms); }
};

// The real timed start, noting each run's time.
class TimedStart final : public zv::measure::TimedLaunchDialog {
 public:
  TimedStart(std::unique_ptr<zv::measure::TimedLaunchDialog> real, std::vector<DWORD>& times)
      : m_real(std::move(real)), m_times(times) {}
  void SetApplicationPath(std::u16string path) override { m_real->SetApplicationPath(std::move(path)); }
  void SetTitle(std::u16string title) override { m_real->SetTitle(std::move(title)); }
  void Run() override {
    m_real->Run();
    m_times.push_back(m_real->RunTime());
  }
  DWORD RunTime() const override { return m_real->RunTime(); }
  bool Aborted() const override { return m_real->Aborted(); }

 private:
  std::unique_ptr<zv::measure::TimedLaunchDialog> m_real;
  std::vector<DWORD>& m_times;
};

class TimedStartOverTheDaemon : public ZenvarWorld {
 protected:
  void TearDown() override {
    ZenvarWorld::TearDown();
    zv::ResetDriverLinkForTests();
  }
};

TEST_F(TimedStartOverTheDaemon, TheProgramIsTimedWithCachingOffAndOnAndItsFilesAreListedOnce) {
  ASSERT_TRUE(zv::win32::SetProgramResources(zv::BuiltInResourceText()));
  zv::ResetDriverLinkForTests();
  DisplayEnv noDisplay("");
  // The program beside S:'s files in apps/; it reads them and ends.
  const std::filesystem::path program = std::filesystem::path(sourceDir) / "apps" / "measured_program";
  std::filesystem::copy_file(ZV_MEASURED_PROGRAM, program);
  const std::string programView = sourceView + "/apps/measured_program";
  ASSERT_TRUE(Within([&] { return std::filesystem::exists(programView); }));

  TempDir folder("timed-start");
  RecordingMainView view;
  zv::measure::ZenvarMeasureDriver driver;
  FakeMeasureSystem system;
  system.existingFile = zv::Utf8ToUtf16(programView);
  RecordingMessages messages;
  FakeFileDialogs files;
  SharedHostMachine machine;
  TickClock clock;
  std::vector<DWORD> runTimes;
  zv::measure::CMainDlg dialog(
      {view, driver, system, messages, files,
       [&] {
         return std::make_unique<TimedStart>(zv::measure::MakeTimedLaunchDialog(nullptr, machine, clock), runTimes);
       },
       [](UINT id) { return zv::ui::ResourceString(id); }, folder.path() + "/"});
  view.path = system.existingFile;
  view.passes = u"2";
  dialog.RunSpeedCheck();

  // The warm-up and both passes' two runs, each timed.
  EXPECT_EQ(runTimes.size(), 5u);
  for (DWORD time : runTimes) EXPECT_GT(time, 0u);
  ExpectMeasuresEntry(FileText(folder / "measures.txt"), programView, 2);

  // The files of its folder the program read, each on one line; its own file, read as it started, may be there
  // too. The journal is emptied after the start, so a file read in the program's first moments may be missing.
  const auto listed = FilesReadLines(FileText(folder / "filesread.txt"));
  std::set<std::string> names;
  for (const auto& [name, time] : listed) {
    EXPECT_GT(time, 0u) << name;
    EXPECT_TRUE(names.insert(name).second) << name << " is listed twice";
  }
  names.erase("S:\\APPS\\MEASURED_PROGRAM");
  EXPECT_FALSE(names.empty());
  for (const auto& name : names) EXPECT_TRUE(name == "S:\\APPS\\SMALL.DLL" || name == "S:\\APPS\\TOOL.BIN") << name;
  EXPECT_EQ(system.usagelens, std::vector<std::u16string>{u"/stat" + zv::Utf8ToUtf16(folder / "filesread.txt")});
  ExpectCachingOn(sourceView, sourceFiles);
}

}  // namespace
}  // namespace zvtest
