/*
 * Both pages copy their check boxes from the shared settings when initialised and back when left,
 * so the settings carry the choices between pages. Finish stores them once more, applies them to
 * the device list and hands that list on.
 */
#include "controlpanel/wizard_choice_pages.h"

#include "controlpanel/wizard_strings.h"

namespace zv {

void CWizWelcomePage::OnInitDialog() { m_view.SetChecked(IDC_WIZ_HIDDEN_MEMORY, m_settings.DetectHiddenMemory); }

void CWizWelcomePage::OnSetActive() {
  m_sheet.SetWizardButtons(WIZARD_NEXT);
  // Set on every showing, so coming back to this page marks detection as pending again.
  m_settings.DetectionPending = true;
}

bool CWizWelcomePage::OnKillActive() {
  m_settings.DetectHiddenMemory = m_view.IsChecked(IDC_WIZ_HIDDEN_MEMORY);
  return false;
}

void CWizResultPage::OnInitDialog() {
  m_view.SetChecked(IDC_WIZ_BUILD_NOW, m_settings.BuildNow);
  m_view.SetChecked(IDC_WIZ_ENCRYPT, m_settings.EncryptRemovable);
}

void CWizResultPage::OnSetActive() { m_sheet.SetWizardButtons(WIZARD_BACK | WIZARD_FINISH); }

void CWizResultPage::StoreChoices() {
  m_settings.BuildNow = m_view.IsChecked(IDC_WIZ_BUILD_NOW);
  m_settings.EncryptRemovable = m_view.IsChecked(IDC_WIZ_ENCRYPT);
}

bool CWizResultPage::OnKillActive() {
  StoreChoices();
  return false;
}

bool CWizResultPage::OnWizardFinish() {
  StoreChoices();
  DeviceList current = m_finish.CurrentConfiguration();
  // Every device's flag is rewritten, so one that is not removable ends up unencrypted even with
  // the box ticked.
  for (DeviceRecord& device : m_settings.Devices.Devices)
    device.Encrypted = device.Kind == DEVICE_KIND_REMOVABLE && m_settings.EncryptRemovable;
  m_finish.Allocate(m_settings.Devices, std::move(current));
  if (m_settings.BuildNow) m_finish.RequestBuild();
  return false;
}

}  // namespace zv
