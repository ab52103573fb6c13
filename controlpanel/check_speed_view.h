// What the read-speed check's presenter asks of its window. The Qt window and the tests' recording view
// implement it; the presenter calls it on the window's thread only.
#pragma once

#include <string>

namespace zv {

// Control ids of the dialog's template.
constexpr int IDC_SPEED_TEXT = 1017;
constexpr int IDC_SPEED_PROGRESS = 1004;

class CheckSpeedView {
 public:
  virtual ~CheckSpeedView() = default;
  virtual void CentreOnParent() = 0;
  virtual void SetText(const std::u16string& text) = 0;
  virtual void SetProgressRange(int low, int high) = 0;
  virtual void SetProgress(int position) = 0;
  virtual void End(int result) = 0;
};

}  // namespace zv
