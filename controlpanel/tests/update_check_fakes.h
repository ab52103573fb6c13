// Fakes for the update check: a UI thread that the test pumps, message boxes that record and answer, and a
// progress window that records.
#pragma once

#include "controlpanel/update_check.h"
#include "platform/base/utf.h"
#include "ui/message_box.h"
#include "ui/ui_thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>
#include "ui/testsupport/queued_poster.h"
#include "ui/testsupport/recording_messages.h"

namespace zvtest {

class RecordingProgressView : public zv::DownloadProgressView {
 public:
  void Show() override { calls.push_back("Show"); }
  void SetProgress(int position, int total) override {
    calls.push_back("SetProgress");
    lastPosition = position;
    lastTotal = total;
  }
  void Close() override { calls.push_back("Close"); }

  std::vector<std::string> calls;
  int lastPosition = -1;
  int lastTotal = -1;
};

// "string <id>": the tests check which string a box shows.
inline std::u16string StringName(unsigned id) { return zv::Utf8ToUtf16("string " + std::to_string(id)); }

}  // namespace zvtest
