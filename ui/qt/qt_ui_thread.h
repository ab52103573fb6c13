// Posting to the UI thread through Qt's event queue: the work runs as a queued call on a receiver that lives
// on the thread that built the poster.
#pragma once

#include "ui/ui_thread.h"

#include <memory>

class QObject;

namespace zv::ui {

class QtUiThreadPoster final : public UiThreadPoster {
 public:
  // Build it on the UI thread; destroy it there too, after the workers that post to it have stopped.
  QtUiThreadPoster();
  ~QtUiThreadPoster() override;

  void Post(std::function<void()> work) override;

 private:
  std::unique_ptr<QObject> m_receiver;
};

}  // namespace zv::ui
