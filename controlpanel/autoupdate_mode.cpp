/*
 * Steers update checks by one number in the current user's settings, which is read anew at each
 * call, so a toggle from the menu already counts at the next timer call. Start-up is the only
 * place that asks the user or moves the value on from never started.
 */
#include "controlpanel/autoupdate_mode.h"

#include "common/settings_store.h"
#include "common/settings_values.h"
#include "controlpanel/alloc_dlg.h"
#include "ui/resource_string.h"

namespace zv {

namespace {

// Callers pass their own fallback because start-up and timer use the setting's default for an
// unset value, while the menu uses the main window's.
DWORD Read(DWORD defaultValue) {
  return CSettingsStore::CurrentUser().GetDword(kSettingAutoupdate.Section, kSettingAutoupdate.Name, defaultValue);
}

void Write(DWORD value) {
  CSettingsStore::CurrentUser().SetDword(kSettingAutoupdate.Section, kSettingAutoupdate.Name, value);
}

}  // namespace

void ApplyAutoupdateAtStart(ui::MessageBoxPort& messages, const std::function<void()>& startCheck) {
  switch (Read(kSettingAutoupdate.Default)) {
    case kAutoupdateAutomatic:
      startCheck();
      break;
    case kAutoupdateAskAtNextStart:
      if (messages.ShowMessage({u"Do you want enable check for updates on startup?",
                                ui::ResourceString(IDS_CONTROL_PANEL_CAPTION), ui::MessageIcon::Question,
                                ui::MessageButtons::YesNo}) == ui::MessageAnswer::Yes) {
        // Stored before the check starts, so the answer is kept even when startCheck throws.
        Write(kAutoupdateAutomatic);
        startCheck();
      } else {
        // Any answer other than Yes ends here, and the question does not come back at the next
        // start.
        Write(kAutoupdateOff);
      }
      break;
    case kAutoupdateNeverStarted:
      Write(kAutoupdateAskAtNextStart);
      break;
    default:
      break;
  }
}

void ApplyAutoupdateOnTimer(const std::function<void()>& startCheck) {
  if (Read(kSettingAutoupdate.Default) == kAutoupdateAutomatic) startCheck();
}

bool ToggleAutoupdate() {
  // The two waiting values, ask and never started, count as off here, so a toggle turns them to
  // automatic and the start-up question is dropped.
  Write(Read(kAutoupdateDefaultInMainWindow) == kAutoupdateAutomatic ? kAutoupdateOff : kAutoupdateAutomatic);
  // Read back from the store, so the mark shows the stored value even if the write did not take.
  return AutoupdateMark();
}

bool AutoupdateMark() { return Read(kAutoupdateDefaultInMainWindow) == kAutoupdateAutomatic; }

}  // namespace zv
