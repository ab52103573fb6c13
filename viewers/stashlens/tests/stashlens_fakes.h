// Stand-ins for the cache content viewer's window: a list that keeps its rows and selection, message boxes and
// file dialogs that answer as the test says, and a log of what reached them and the caching switch.
#pragma once

#include "controlpanel/tests/alloc_dlg_fakes.h"
#include "viewers/stashlens/stashlens_ids.h"
#include "viewers/stashlens/stashlens_presenter.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace zvtest {

class FakeList : public zv::StashlensList {
 public:
  void ShowRows(const std::vector<zv::CacheRow>& shown) override {
    rows.clear();
    for (const zv::CacheRow& row : shown) rows.push_back(row.Texts);
  }
  void SetStatus(std::size_t row, const std::u16string& text) override { rows.at(row)[zv::kColStatus] = text; }
  std::vector<std::size_t> SelectedRows() const override { return selected; }

  std::vector<std::array<std::u16string, zv::kColumnCount>> rows;
  std::vector<std::size_t> selected;
};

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

// The presenter over a path with every port a stand-in; strings are "s<id>".
class PresenterRig {
 public:
  explicit PresenterRig(std::u16string path)
      : caching(log),
        window(log),
        view(std::move(path),
             {list, window, window, caching, window, window,
              [](unsigned id) {
                const std::string text = "s" + std::to_string(id);
                return std::u16string(text.begin(), text.end());
              },
              [this](const std::u16string& line) { printed += Narrow(line); }}) {}

  Log log;
  RecordingCaching caching;
  FakeWindow window;
  FakeList list;
  std::string printed;
  zv::CStashlensView view;
};

}  // namespace zvtest
