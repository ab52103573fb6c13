// A view of the allocation dialog that writes down what the dialog asks of it.
#pragma once

#include "controlpanel/alloc_dlg_view.h"
#include "ui/message_box.h"

#include <string>
#include <vector>

namespace zvtest {

using Log = std::vector<std::string>;

inline std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Also the window's message boxes: an error box is written down and answered with OK.
class RecordingView : public zv::AllocDlgView, public zv::ui::MessageBoxPort {
 public:
  explicit RecordingView(Log& log) : m_log(log) {}
  bool visible = true;
  int timer = -1;  // the timer started last
  bool ended = false;
  void CentreOnParent() override { m_log.push_back("centre"); }
  void MoveOutOfSight() override { m_log.push_back("out of sight"); }
  void SetProgressRange(int low, int high) override {
    m_log.push_back("range " + std::to_string(low) + "-" + std::to_string(high));
  }
  void SetProgress(int position) override { m_log.push_back("progress " + std::to_string(position)); }
  void StartTimer(int id, int ms) override {
    timer = id;
    m_log.push_back("start " + std::to_string(id) + " " + std::to_string(ms));
  }
  void KillTimer(int id) override { m_log.push_back("kill " + std::to_string(id)); }
  bool IsVisible() override { return visible; }
  void HideWithOwners() override { m_log.push_back("hide owners"); }
  void ShowWithOwners() override { m_log.push_back("show owners"); }
  void ShowInFront() override { m_log.push_back("show in front"); }
  zv::ui::MessageAnswer ShowMessage(const zv::ui::MessageRequest& request) override {
    m_log.push_back((request.icon == zv::ui::MessageIcon::Error ? "error " : "message ") + Narrow(request.text) +
                    " / " + Narrow(request.caption));
    return zv::ui::MessageAnswer::Ok;
  }
  void End(int result) override {
    ended = true;
    m_log.push_back("end " + std::to_string(result));
  }

 private:
  Log& m_log;
};

}  // namespace zvtest
