// The wizard's first and last pages, which hold only the user's choices: whether to look for hidden memory,
// and whether to build the caches at once and scramble those on removable devices. Finish writes the
// configuration.
#pragma once

#include <functional>

#include "controlpanel/wizard_settings.h"
#include "controlpanel/wizard_sheet.h"

namespace zv {

// A page's check boxes by control id.
class CheckBoxView {
 public:
  virtual ~CheckBoxView() = default;
  virtual void SetChecked(int id, bool checked) = 0;
  virtual bool IsChecked(int id) = 0;
};

class CWizWelcomePage final : public WizardPage {
 public:
  CWizWelcomePage(WizardSettings& settings, CheckBoxView& view, WizardSheetView& sheet)
      : m_settings(settings), m_view(view), m_sheet(sheet) {}

  void OnInitDialog();
  void OnSetActive() override;
  bool OnKillActive() override;

 private:
  WizardSettings& m_settings;
  CheckBoxView& m_view;
  WizardSheetView& m_sheet;
};

// What Finish writes through.
struct WizardFinishPorts {
  std::function<DeviceList()> CurrentConfiguration;                    // the caches in force now
  std::function<void(DeviceList wanted, DeviceList inForce)> Allocate;  // the allocation dialog, modal
  std::function<void()> RequestBuild;                                  // the service's cache-now event
};

class CWizResultPage final : public WizardPage {
 public:
  CWizResultPage(WizardSettings& settings, CheckBoxView& view, WizardSheetView& sheet, WizardFinishPorts finish)
      : m_settings(settings), m_view(view), m_sheet(sheet), m_finish(std::move(finish)) {}

  void OnInitDialog();
  void OnSetActive() override;
  bool OnKillActive() override;
  bool OnWizardFinish() override;

 private:
  void StoreChoices();

  WizardSettings& m_settings;
  CheckBoxView& m_view;
  WizardSheetView& m_sheet;
  WizardFinishPorts m_finish;
};

}  // namespace zv
