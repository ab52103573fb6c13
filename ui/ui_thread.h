// Workers never touch a window: they hand their results to the window's own thread through this.
#pragma once

#include <functional>

namespace zv::ui {

class UiThreadPoster {
 public:
  virtual ~UiThreadPoster() = default;

  // Runs `work` later on the window's thread, in the order posted; callable from any thread. Work still
  // waiting when the poster is destroyed never runs.
  virtual void Post(std::function<void()> work) = 0;
};

}  // namespace zv::ui
