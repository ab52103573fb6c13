// Launch times of one program with the caches off and on, side by side: the speed check's passes through the
// running daemon (start the demo first) and the real timed start, without the window. Prints each pass's
// direct and cached time and the check's result; not a test.
//
// Usage: zv_speed_check_bench <program> [passes]   (root, so that the timed start can empty the file cache)
#include "common/program_folder.h"
#include "platform/base/utf.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "speedcheck/launch/qt/timed_launch_window.h"
#include "speedcheck/measure/main_dlg.h"
#include "speedcheck/measure/zenvar_measure_driver.h"
#include "ui/resource_string.h"

#include <QApplication>
#include <QFileInfo>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace zv;
using namespace zv::measure;

// Passes the runs through to the real timed start and keeps each run's title and time.
class TimedRuns final : public TimedLaunchDialog {
 public:
  TimedRuns(std::unique_ptr<TimedLaunchDialog> real, std::vector<std::pair<std::u16string, DWORD>>& runs)
      : m_real(std::move(real)), m_runs(runs) {}
  void SetApplicationPath(std::u16string path) override { m_real->SetApplicationPath(std::move(path)); }
  void SetTitle(std::u16string title) override {
    m_title = title;
    m_real->SetTitle(std::move(title));
  }
  void Run() override {
    m_real->Run();
    m_runs.emplace_back(m_title, m_real->RunTime());
  }
  DWORD RunTime() const override { return m_real->RunTime(); }
  bool Aborted() const override { return m_real->Aborted(); }

 private:
  std::unique_ptr<TimedLaunchDialog> m_real;
  std::vector<std::pair<std::u16string, DWORD>>& m_runs;
  std::u16string m_title;
};

class HeadlessView final : public MainDlgView {
 public:
  void Centre() override {}
  void SetApplicationPath(const std::u16string& value) override { path = value; }
  std::u16string ApplicationPath() const override { return path; }
  void SetPassRange(int, int) override {}
  void SetPassesText(const std::u16string& text) override { passes = text; }
  std::u16string PassesText() const override { return passes; }
  void End(int) override {}
  std::u16string path, passes;
};

class Machine final : public MeasureSystem {
 public:
  bool FileExists(const std::u16string& path) override { return QFileInfo::exists(QString::fromStdU16String(path)); }
  bool CtrlHeld() override { return false; }
  std::u16string LocalTimeText() override { return u"bench"; }
  std::u16string LastApplicationPath() override { return {}; }
  void StoreLastApplicationPath(const std::u16string&) override {}
  void StartUsagelens(const std::u16string&) override {}
};

class PrintedResult final : public ui::MessageBoxPort {
 public:
  ui::MessageAnswer ShowMessage(const ui::MessageRequest& request) override {
    std::printf("\n%s\n", Utf16ToUtf8(request.text).c_str());
    return ui::MessageAnswer::Ok;
  }
};

class NoFiles final : public ui::FileDialogPort {
 public:
  std::optional<std::u16string> OpenFile(const ui::OpenFileRequest&) override { return std::nullopt; }
  std::optional<std::u16string> SaveFile(const ui::SaveFileRequest&) override { return std::nullopt; }
  std::optional<std::u16string> ChooseFolder(const std::u16string&) override { return std::nullopt; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <program> [passes]\n", argv[0]);
    return 1;
  }
  win32::SetProgramResources(BuiltInResourceText());
  QApplication application(argc, argv);
  HeadlessView view;
  view.path = Utf8ToUtf16(argv[1]);
  view.passes = Utf8ToUtf16(argc > 2 ? argv[2] : "3");
  ZenvarMeasureDriver driver;
  Machine machine;
  PrintedResult result;
  NoFiles files;
  std::vector<std::pair<std::u16string, DWORD>> runs;
  CMainDlg check({view, driver, machine, result, files,
                  [&runs] { return std::make_unique<TimedRuns>(MakeTimedLaunchDialog(nullptr), runs); },
                  [](UINT id) { return ui::ResourceString(id); }, Utf16ToUtf8(ProgramFolder().value_or(u""))});
  check.RunSpeedCheck();

  std::printf("%-6s %12s %12s\n", "pass", "direct ms", "cached ms");
  for (size_t i = 1; i + 1 < runs.size(); i += 2)
    std::printf("%-6zu %12u %12u\n", (i + 1) / 2, static_cast<unsigned>(runs[i].second),
                static_cast<unsigned>(runs[i + 1].second));
  return 0;
}
