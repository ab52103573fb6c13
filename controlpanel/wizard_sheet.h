// The configuration wizard's frame: its pages in order, and Back, Next, Finish and Cancel, each of which the
// page being left may refuse.
#pragma once

#include <cstddef>
#include <vector>

namespace zv {

class WizardPage {
 public:
  virtual ~WizardPage() = default;
  virtual void OnSetActive() = 0;
  // Leaving the page by Back, Next or Finish; true keeps the page.
  virtual bool OnKillActive() = 0;
  // Finish on this page; true keeps the wizard open.
  virtual bool OnWizardFinish() { return false; }
};

// What the pages and the frame ask of the wizard's window.
class WizardSheetView {
 public:
  virtual ~WizardSheetView() = default;
  // WIZARD_BACK, WIZARD_NEXT, WIZARD_FINISH combined; Finish takes Next's place.
  virtual void SetWizardButtons(unsigned buttons) = 0;
  virtual void ShowPage(std::size_t index) = 0;
  virtual void End(int result) = 0;
};

class WizardSheet {
 public:
  WizardSheet(WizardSheetView& view, std::vector<WizardPage*> pages) : m_view(view), m_pages(std::move(pages)) {}

  // Shows the first page.
  void Start();
  void OnBack();
  void OnNext();
  // Ends the wizard with 1 unless the page keeps it.
  void OnFinish();
  // Ends the wizard with 0; nothing is written.
  void OnCancel();

  std::size_t Current() const { return m_current; }

 private:
  void Go(std::size_t index);

  WizardSheetView& m_view;
  std::vector<WizardPage*> m_pages;
  std::size_t m_current = 0;
};

}  // namespace zv
