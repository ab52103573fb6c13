// Stand-ins for the cache content viewer's window: a list that keeps its rows and selection, message boxes and
// file dialogs that answer as the test says, and a log of what reached them and the caching switch.
#pragma once

#include "controlpanel/tests/alloc_dlg_fakes.h"
#include "platform/win32/builtin_resources.h"
#include "platform/win32/module_api.h"
#include "ui/resource_string.h"
#include "viewers/frame/testsupport/recording_frame.h"
#include "viewers/stashlens/stashlens_ids.h"
#include "viewers/stashlens/stashlens_presenter.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zvtest {

class FakeWindow : public zv::ui::MessageBoxPort,
                   public zv::ui::FileDialogPort,
                   public zv::ExcludeDialogPort,
                   public zv::ProgramStarter {
 public:
  explicit FakeWindow(Log& log) : m_log(log) {}

  zv::ui::MessageAnswer ShowMessage(const zv::ui::MessageRequest& request) override {
    m_log.push_back("message " + Narrow(request.text));
    messages.push_back(request);
    return answer;
  }
  std::optional<std::u16string> OpenFile(const zv::ui::OpenFileRequest&) override {
    m_log.push_back("open dialog");
    return Next();
  }
  std::optional<std::u16string> SaveFile(const zv::ui::SaveFileRequest& request) override {
    m_log.push_back("save dialog " + Narrow(request.proposedName));
    return Next();
  }
  std::optional<std::u16string> ChooseFolder(const std::u16string&) override { return std::nullopt; }
  std::optional<std::u16string> EditRule(const std::u16string& rule) override {
    m_log.push_back("exclude dialog " + Narrow(rule));
    return Next();
  }
  void StartStatisticsViewer(const std::u16string& argument) override {
    m_log.push_back("statistics viewer " + Narrow(argument));
  }

  zv::ui::MessageAnswer answer = zv::ui::MessageAnswer::Yes;
  std::deque<std::optional<std::u16string>> answers;  // of the file and exclude dialogs; empty: cancelled
  std::vector<zv::ui::MessageRequest> messages;

 private:
  std::optional<std::u16string> Next() {
    if (answers.empty()) return std::nullopt;
    auto next = answers.front();
    answers.pop_front();
    return next;
  }
  Log& m_log;
};

// A message box line of the log, as FakeWindow writes it.
inline std::string Msg(unsigned id) { return "message " + Narrow(zv::ui::ResourceString(id)); }

// The presenter over a path in the viewer frame, every other port a stand-in; the program's own English.
class PresenterRig {
 public:
  explicit PresenterRig(std::u16string path)
      : resources(zv::win32::SetProgramResources(zv::BuiltInResourceText())),
        caching(log),
        window(log),
        frame(frameView, clipboard, window, zv::StashlensAccelerators(), zv::ID_SELECT_ALL),
        view(std::move(path), {frame, window, caching, window, window,
                               [this](const std::u16string& line) { printed += Narrow(line); }}) {
    frame.SetListView(&view);
  }

  void Create() { frame.Create(); }
  zv::viewers::ListModel& List() { return frame.List(); }
  std::size_t Rows() { return static_cast<std::size_t>(List().RowCount()); }
  std::u16string Cell(int row, int column) { return List().Text(row, column); }
  void Select(std::initializer_list<int> rows) {
    for (int row = 0; row < List().RowCount(); ++row) List().SetSelected(row, false);
    for (int row : rows) List().SetSelected(row, true);
  }

  bool resources;
  Log log;
  RecordingCaching caching;
  FakeWindow window;
  RecordingFrameView frameView;
  RecordingClipboard clipboard;
  std::string printed;
  zv::viewers::ViewerFrame frame;
  zv::CStashlensView view;
};

}  // namespace zvtest
