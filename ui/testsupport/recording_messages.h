// Message boxes in presenter tests: every request is kept, and answered from the test's list in turn.
#pragma once

#include <deque>
#include <vector>

#include "ui/message_box.h"

namespace zvtest {

class RecordingMessages : public zv::ui::MessageBoxPort {
 public:
  zv::ui::MessageAnswer ShowMessage(const zv::ui::MessageRequest& request) override {
    shown.push_back(request);
    if (!answers.empty()) {
      const zv::ui::MessageAnswer answer = answers.front();
      answers.pop_front();
      return answer;
    }
    return request.buttons == zv::ui::MessageButtons::YesNo ? yesNoAnswer : zv::ui::MessageAnswer::Ok;
  }

  std::vector<zv::ui::MessageRequest> shown;
  std::deque<zv::ui::MessageAnswer> answers;
  // The answer to a Yes/No question once `answers` ran out.
  zv::ui::MessageAnswer yesNoAnswer = zv::ui::MessageAnswer::Ok;
};

}  // namespace zvtest
