// What the allocation dialog's presenter asks of its window. The Qt window and the tests' recording view
// implement it.
#pragma once

namespace zv {

// Control ids of the dialog's template.
constexpr int IDC_ALLOC_PROGRESS = 1004;
constexpr int IDC_ALLOC_HIDE = 1018;

class AllocDlgView {
 public:
  virtual ~AllocDlgView() = default;
  virtual void CentreOnParent() = 0;
  // Out of sight without changing size, stacking or activation.
  virtual void MoveOutOfSight() = 0;
  virtual void SetProgressRange(int low, int high) = 0;
  virtual void SetProgress(int position) = 0;
  // One timer per id; OnTimer(id) comes back every period until it is killed.
  virtual void StartTimer(int id, int milliseconds) = 0;
  virtual void KillTimer(int id) = 0;
  virtual bool IsVisible() = 0;
  // The dialog, then its owner windows up to the top.
  virtual void HideWithOwners() = 0;
  // The dialog, its parent and the parent's parent.
  virtual void ShowWithOwners() = 0;
  virtual void ShowInFront() = 0;
  virtual void End(int result) = 0;
};

}  // namespace zv
