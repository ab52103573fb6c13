/*
 * Moves between pages by asking the current page first, and only if it agrees records, shows and
 * activates the next one, so a refusal leaves the index and the window as they were.
 */
#include "controlpanel/wizard_sheet.h"

namespace zv {

void WizardSheet::Start() {
  m_current = 0;
  m_view.ShowPage(0);
  m_pages[0]->OnSetActive();
}

void WizardSheet::Go(std::size_t index) {
  if (m_pages[m_current]->OnKillActive()) return;
  m_current = index;
  m_view.ShowPage(index);
  m_pages[index]->OnSetActive();
}

void WizardSheet::OnBack() {
  if (m_current > 0) Go(m_current - 1);
}

void WizardSheet::OnNext() {
  if (m_current + 1 < m_pages.size()) Go(m_current + 1);
}

void WizardSheet::OnFinish() {
  if (m_pages[m_current]->OnWizardFinish()) return;
  m_view.End(1);
}

void WizardSheet::OnCancel() { m_view.End(0); }

}  // namespace zv
