/*
 * Shows the detected devices as entries whose index equals the device's index in the settings, and
 * writes the ticks back as device states on leaving. The detection's choice is kept apart in
 * m_recommended, because leaving the page overwrites the states it came from.
 */
#include "controlpanel/wizard_detected_page.h"

#include "controlpanel/wizard_detected_entry.h"
#include "controlpanel/wizard_detection.h"

namespace zv {

CWizDetectedPage::CWizDetectedPage(WizardSettings& settings, DetectedPageView& view, WizardSheetView& sheet,
                                   std::function<std::u16string(unsigned id)> loadString)
    : m_settings(settings), m_view(view), m_sheet(sheet), m_loadString(std::move(loadString)) {}

void CWizDetectedPage::OnInitDialog() { m_view.EnableRestore(false); }

void CWizDetectedPage::OnSetActive() {
  // Cleared once used, so returning without new results keeps the user's ticks instead of
  // rebuilding the list.
  if (m_settings.ResultsReady) {
    m_settings.ResultsReady = false;
    RebuildList();
  }
  m_sheet.SetWizardButtons(WIZARD_BACK | WIZARD_NEXT);
}

void CWizDetectedPage::RebuildList() {
  m_view.ClearEntries();
  m_recommended.assign(m_settings.Devices.Devices.size(), false);
  const DeviceRecord* baseline = BaselineDevice(m_settings.Devices);
  const LONG speed = baseline ? baseline->ReadSpeed : 0;
  const LONG seek = baseline ? baseline->SeekTime : 0;
  for (std::size_t i = 0; i < m_settings.Devices.Devices.size(); ++i) {
    const DeviceRecord& device = m_settings.Devices.Devices[i];
    m_recommended[i] = device.State != DEVICE_STATE_NO_CACHE_FILE;
    const int image = device.Partitions.empty() ? 0 : GetPartitionIcon(device, 0);
    m_view.AddEntry(DetectedEntryText(device, speed, seek, m_loadString), image, m_recommended[i]);
  }
}

bool CWizDetectedPage::OnKillActive() {
  // Bounded by both lists, so devices without an entry keep their state.
  for (std::size_t i = 0; i < m_settings.Devices.Devices.size() && i < m_recommended.size(); ++i) {
    m_settings.Devices.Devices[i].State =
        m_view.IsEntryChecked(static_cast<int>(i)) ? DEVICE_STATE_LOADED : DEVICE_STATE_NO_CACHE_FILE;
  }
  return false;
}

void CWizDetectedPage::OnCheckChanged() { m_view.EnableRestore(true); }

void CWizDetectedPage::OnRestoreClicked() {
  for (std::size_t i = 0; i < m_recommended.size(); ++i) m_view.SetEntryChecked(static_cast<int>(i), m_recommended[i]);
  // Comes last, so that ticks set above and reported through OnCheckChanged meanwhile do not leave
  // the button enabled.
  m_view.EnableRestore(false);
}

}  // namespace zv
