// The configuration wizard's views in tests: every page's view and the frame's, writing down what the pages
// ask of them, and a UI thread whose posted work waits until the test runs it.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "controlpanel/wizard_choice_pages.h"
#include "controlpanel/wizard_detected_page.h"
#include "controlpanel/wizard_progress_page.h"
#include "controlpanel/wizard_sheet.h"
#include "ui/testsupport/queued_poster.h"

namespace zvtest {

// Every view of the wizard, writing down what the pages ask of it.
struct RecordingWizard : zv::WizardSheetView, zv::ProgressPageView, zv::DetectedPageView, zv::CheckBoxView,
                         zv::ui::MessageBoxPort {
  std::vector<std::string> log;
  unsigned buttons = 0;
  std::u16string text;  // the detection's log
  int progress = -1;
  std::vector<std::u16string> entries;
  std::vector<bool> checks;
  bool restoreEnabled = true;
  std::map<int, bool> boxes;
  zv::ui::MessageAnswer answer = zv::ui::MessageAnswer::Ok;
  std::vector<std::string> questions;

  void SetWizardButtons(unsigned b) override { buttons = b; }
  void ShowPage(std::size_t index) override { log.push_back("page " + std::to_string(index)); }
  void End(int result) override { log.push_back("end " + std::to_string(result)); }
  void SetProgressRange(int low, int high) override {
    log.push_back("range " + std::to_string(low) + "-" + std::to_string(high));
  }
  void SetProgress(int position) override { progress = position; }
  void ClearLog() override { text.clear(); }
  void AppendLog(const std::u16string& t) override { text += t; }
  void ClearEntries() override {
    entries.clear();
    checks.clear();
  }
  void AddEntry(const std::u16string& markup, int, bool checked) override {
    entries.push_back(markup);
    checks.push_back(checked);
  }
  bool IsEntryChecked(int index) override { return checks.at(static_cast<std::size_t>(index)); }
  void SetEntryChecked(int index, bool checked) override { checks.at(static_cast<std::size_t>(index)) = checked; }
  void EnableRestore(bool enable) override { restoreEnabled = enable; }
  void SetChecked(int id, bool checked) override { boxes[id] = checked; }
  bool IsChecked(int id) override { return boxes[id]; }
  zv::ui::MessageAnswer ShowMessage(const zv::ui::MessageRequest& request) override {
    questions.push_back(std::string(request.text.begin(), request.text.end()) + " / " +
                        std::string(request.caption.begin(), request.caption.end()));
    return answer;
  }
};

}  // namespace zvtest
