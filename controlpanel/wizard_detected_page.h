// The wizard's "Recommended configuration" page: one checked or unchecked entry per detected device, with
// the reasons, and a button that puts back the detection's choice.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "controlpanel/wizard_settings.h"
#include "controlpanel/wizard_sheet.h"

namespace zv {

class DetectedPageView {
 public:
  virtual ~DetectedPageView() = default;
  virtual void ClearEntries() = 0;
  // An entry of markup text with the device's list image and a check box.
  virtual void AddEntry(const std::u16string& markup, int image, bool checked) = 0;
  virtual bool IsEntryChecked(int index) = 0;
  virtual void SetEntryChecked(int index, bool checked) = 0;
  virtual void EnableRestore(bool enable) = 0;
};

class CWizDetectedPage final : public WizardPage {
 public:
  CWizDetectedPage(WizardSettings& settings, DetectedPageView& view, WizardSheetView& sheet,
                   std::function<std::u16string(unsigned id)> loadString);

  void OnInitDialog();
  void OnSetActive() override;
  bool OnKillActive() override;
  // The user checked or unchecked an entry.
  void OnCheckChanged();
  void OnRestoreClicked();

 private:
  void RebuildList();

  WizardSettings& m_settings;
  DetectedPageView& m_view;
  WizardSheetView& m_sheet;
  std::function<std::u16string(unsigned)> m_loadString;
  std::vector<bool> m_recommended;  // the detection's choice, one per entry
};

}  // namespace zv
