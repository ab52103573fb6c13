/*
 * Works through the actions of an update reply in order, asking, opening pages or showing
 * messages. Actions that carry a version first pass TakeNewVersion, which drops a repeated one
 * unless the user asked from the menu.
 */
#include "controlpanel/update_actions.h"

#include "common/settings_store.h"
#include "common/settings_values.h"
#include "common/web_address.h"
#include "controlpanel/alloc_dlg.h"
#include "platform/win32/shell_api.h"

namespace zv {

namespace {

// The version of a remembered action; true when the action is to be carried out now, which also
// remembers the version.
bool TakeNewVersion(const StringSetting& memory, const std::u16string& version, bool fromMenu) {
  const CSettingsStore& store = CSettingsStore::CurrentUser();
  // Compares for equality, not order, so an older version counts as new too. A menu check skips
  // the comparison but still stores the version, which silences the next automatic check for it.
  if (!fromMenu && store.GetString(memory.Section, memory.Name, u"") == version) return false;
  store.SetString(memory.Section, memory.Name, version.c_str());
  return true;
}

}  // namespace

void OpenUpdateAddress(const std::u16string& address) {
  if (!IsWebAddress(address)) return;
  ShellExecuteW(nullptr, u"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

bool RunUpdateActions(const std::vector<UpdateAction>& actions, bool fromMenu, const UpdateActionPorts& ports) {
  const std::u16string caption = ports.LoadString(IDS_CONTROL_PANEL_CAPTION);
  bool carriedOut = false;
  for (const UpdateAction& action : actions) {
    switch (action.Kind) {
      case UpdateActionKind::YesNoUrl:
        if (!TakeNewVersion(kSettingLastAuVersion, action.Version, fromMenu)) break;
        // The version is stored by now, so an action without message or address counts as handled.
        // The break leaves the switch, and the loop goes on.
        if (action.Message.empty() || action.Url.empty()) break;
        if (ports.Messages.ShowMessage({action.Message, caption, ui::MessageIcon::Information,
                                        ui::MessageButtons::YesNo}) == ui::MessageAnswer::Yes)
          OpenUpdateAddress(action.Url);
        carriedOut = true;
        break;
      case UpdateActionKind::Url:
        if (!TakeNewVersion(kSettingLastAuUrl, action.Version, fromMenu)) break;
        if (action.Url.empty()) break;
        OpenUpdateAddress(action.Url);
        carriedOut = true;
        break;
      case UpdateActionKind::MessageBox:
        if (action.Message.empty()) break;
        ports.Messages.ShowMessage({action.Message, caption, ui::MessageIcon::None, ui::MessageButtons::Ok});
        carriedOut = true;
        break;
    }
  }
  return carriedOut;
}

}  // namespace zv
