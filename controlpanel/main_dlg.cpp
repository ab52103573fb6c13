/*
 * Turns the window's events into calls on the ports it was given, and turns driver and build state
 * back into menu marks, button texts and timer periods. OnInitDialog has to run first: it creates
 * m_timers and m_commands and starts the three timers. After that OnTimer refreshes the status and
 * statistics, while OnIdle brings the menu and the build button in line with the current state.
 * OnCommand hands each known id to a dialog, the view or m_commands, and the commands reach back
 * into the window through the lambdas made by Links.
 */
#include "controlpanel/main_dlg.h"

#include "common/settings_store.h"
#include "common/settings_values.h"
#include "controlpanel/autoupdate_mode.h"
#include "controlpanel/instance_events.h"
#include "controlpanel/main_dlg_ids.h"
#include "controlpanel/main_dlg_texts.h"
#include "controlpanel/program_start.h"
#include "driver/control_codes.h"
#include "service/cache_now_event.h"
#include "ui/resource_string.h"
#include "ui/virtual_keys.h"

namespace zv {

namespace {

constexpr UINT IDS_TRAY_TOOLTIP = 128;

DWORD ReadSetting(const DwordSetting& setting) {
  return CSettingsStore::CurrentUser().GetDword(setting.Section, setting.Name, setting.Default);
}

}  // namespace

// The later members read m_ports, not ports, which has been moved from by then; this relies on
// m_ports being declared before m_panel and m_tray.
CMainDlg::CMainDlg(MainDlgPorts ports)
    : m_ports(std::move(ports)),
      m_panel(m_ports.list, m_ports.disks,
              [this] {
                // The panel exists before m_timers does, so a callback that comes ahead of
                // OnInitDialog is dropped.
                if (m_timers) m_timers->RefreshStatus();
              }),
      m_tray(m_ports.tray) {}

// Members are destroyed in reverse order of declaration: m_alive goes first, so a posted fill that
// runs later finds its token gone, and m_commands goes before the timers, panel and ports its
// links refer to.
CMainDlg::~CMainDlg() = default;

// The lambdas capture this, so the links must not be used after the window object is gone.
// cacheNowEvent dereferences m_timers without a test and may be called only once OnInitDialog has
// created it; driverLinked answers false before that.
MainCommandLinks CMainDlg::Links() {
  MainCommandLinks links;
  links.selectedSlot = [this] { return SelectedSlot(); };
  links.driverLinked = [this] { return DriverLinked(); };
  links.cacheNowEvent = [this]() -> HandleHolder& { return m_timers->CacheNowEvent(); };
  links.stopStatusTimer = [this] { m_ports.view.SetTimer(TIMER_STATUS, 0); };
  links.startStatusTimer = [this] { m_ports.view.SetTimer(TIMER_STATUS, STATUS_TIMER_MS); };
  links.startListFill = [this] { StartListFill(); };
  links.fillListNow = [this] { m_panel.Fill(); };
  links.setBuildButtonText = [this](const std::u16string& text) { m_ports.view.SetButtonText(ID_BUILD_BUTTON, text); };
  links.setBuildProgress = [this](ULONG percent) { m_ports.buildRecord.SetProgress(percent); };
  links.messages = &m_ports.messages;
  return links;
}

// The order matters: the driver is linked before its version is asked, m_timers needs both
// results, and the commands, the first refresh and the timer ticks need m_timers.
void CMainDlg::OnInitDialog() {
  m_autoUpdateMark = AutoupdateMark();
  m_powerSaveMark = ReadSetting(kSettingPowersave) == 1;

  const bool linked = m_ports.system.LinkToDriver();
  // Without a link there is no version to judge, so the flag stays true; it turns false only for a
  // linked driver that gives no version or a different one.
  m_driverVersionOk = true;
  if (linked) {
    const std::optional<ULONG> version = m_ports.system.DriverVersion();
    if (!version || *version != DriverVersion) m_driverVersionOk = false;
  }
  StatusListLinks list;
  list.selectedSlot = [this] { return SelectedSlot(); };
  list.listEmpty = [this] { return m_panel.ItemVolumes().empty(); };
  list.startFill = [this] { StartListFill(); };
  list.driverLost = [this] { m_panel.DriverLost(); };
  // StatusView is a private base, so the conversion has to be made here, inside the class; emplace
  // itself would have no access to it.
  m_timers.emplace(static_cast<StatusView&>(*this), m_ports.status, m_ports.buildRecord, std::move(list), linked,
                   m_driverVersionOk);
  m_commands = m_ports.makeCommands(Links());

  m_tray.Install(ui::ResourceString(IDS_TRAY_TOOLTIP), 0);
  StartListFill();
  m_ports.list.EnableControl(ID_REMOVE_DEVICE, m_ports.list.SelectedItem() >= 0);
  m_timers->RefreshStatus();
  m_ports.view.SetTimer(TIMER_STATUS, STATUS_TIMER_MS);
  m_ports.view.SetTimer(TIMER_AUTOUPDATE, AUTOUPDATE_TIMER_MS);
  m_ports.view.SetTimer(TIMER_STATISTICS, STATISTICS_SLOW_MS);
  // Comes last because it can hold this call up with a message box and then the modal wizard; by
  // now the tray icon, the list fill and the timers are under way.
  AskFirstRun();
}

void CMainDlg::AskFirstRun() {
  auto& store = CSettingsStore::CurrentUser();
  if (ReadSetting(kSettingFirstrun) == 0) return;
  // Cleared before the question: it is asked at most once.
  store.SetDword(kSettingFirstrun.Section, kSettingFirstrun.Name, 0);
  const std::optional<ULONG> caches = m_ports.system.CacheFileMask();
  // The question is for a machine known to have no cache file: a non-zero mask skips it, and so
  // does a driver that cannot be asked. The flag is already cleared in both cases.
  if (!caches || *caches != 0) return;
  const ui::MessageAnswer answer =
      m_ports.messages.ShowMessage({std::u16string(TEXT_FIRST_RUN_QUESTION), std::u16string(TEXT_FIRST_RUN_CAPTION),
                                    ui::MessageIcon::Question, ui::MessageButtons::YesNo});
  if (answer == ui::MessageAnswer::Yes) m_ports.dialogs.RunConfigurationWizard();
}

void CMainDlg::StartListFill() {
  // The list is a window's: its fill runs on the window's thread, after the message that asked for it.
  std::weak_ptr<int> alive = m_alive;
  // The lambda holds a bare this, so it tests the weak token before touching any member. Holding a
  // shared_ptr instead would keep the token alive and defeat the test.
  m_ports.poster.Post([this, alive] {
    if (alive.lock()) m_panel.Fill();
  });
}

std::optional<DioVolumeSlot> CMainDlg::SelectedSlot() const {
  const int selected = m_ports.list.SelectedItem();
  return selected < 0 ? std::nullopt : m_panel.SlotAt(selected);
}

void CMainDlg::OnCommand(int id) {
  // Language ids form a range, 4000 to 4050 inclusive, so they are sorted out before the switch.
  if (id >= ID_LANGUAGE_FIRST && id <= ID_LANGUAGE_LAST) return OnLanguage(id);
  switch (id) {
    case ID_APP_ABOUT:
    case ID_ABOUT_ALT:
      m_ports.dialogs.ShowAbout();
      break;
    case ID_APP_EXIT:
      m_ports.view.CloseMainWindow(kMainLoopExit);
      break;
    case ID_ADD_DEVICE:
      m_commands->OnAddDevice();
      break;
    case ID_MINIMIZE_TO_TRAY:
      m_tray.SetImage(0);
      if (m_tray.Installed())
        m_ports.view.HideToTray();
      else
        m_ports.view.Minimize();
      break;
    case ID_OPEN_CONTROL_PANEL:
      m_ports.view.OpenFromTray();
      break;
    case ID_REMOVE_DEVICE:
      m_commands->OnRemoveDevice();
      break;
    case ID_BUILD_BUTTON:
    case ID_BUILD_CACHE_NOW:
      m_commands->OnBuildCacheNow(m_ports.view.KeyHeld(VK_MENU));
      break;
    case ID_RESTART_CACHING:
      m_commands->OnRestartCaching();
      break;
    case ID_STOP_CACHING:
      m_commands->OnStopCaching();
      break;
    case ID_HELP_CONTENTS:
      OnHelpKey();
      break;
    case ID_SHOW_CACHE_CONTENT:
      m_commands->OnShowCacheContent();
      break;
    case ID_CHECK_SPEED:
      m_commands->OnCheckSpeed(m_ports.view.KeyHeld(VK_CONTROL));
      break;
    case ID_CHECK_FOR_UPDATES:
      m_ports.dialogs.CheckForUpdates();
      break;
    case ID_ENABLE_AUTOUPDATE:
      OnEnableAutoUpdate();
      break;
    case ID_EXCLUDE_LIST:
      m_ports.dialogs.ShowExcludeList();
      break;
    case ID_POWER_SAVE_MODE:
      OnPowerSaveMode();
      break;
    case ID_EJECT_DEVICE:
      m_commands->OnEjectDevice();
      break;
    // Both ids end in the same call and the id is not passed on, so the command does not learn
    // which of the two items was picked.
    case ID_ENABLE_VOLUME:
    case ID_DISABLE_VOLUME:
      m_commands->OnToggleVolume();
      break;
    case ID_APPLICATIONS_PRIORITY:
      m_ports.dialogs.ShowApplicationsPriority();
      break;
    default:
      break;
  }
}

void CMainDlg::OnTimer(int id) {
  // A tick that arrives before OnInitDialog has created the timers object is ignored.
  if (!m_timers) return;
  if (id == TIMER_STATUS) {
    m_timers->RefreshStatus();
    // The service tells from this whether the user is idle.
    if (const std::optional<DWORD> input = m_ports.system.LastInputTick()) m_ports.buildRecord.UpdateLastInput(*input);
  } else if (id == TIMER_AUTOUPDATE) {
    ApplyAutoupdateOnTimer([this] { m_ports.dialogs.StartAutoUpdateCheck(); });
  } else if (id == TIMER_STATISTICS) {
    // FillProgress returns the period until its next turn, so each tick sets the timer again and
    // the pace can change from one tick to the next.
    m_ports.view.SetTimer(TIMER_STATISTICS, m_timers->FillProgress());
  }
}

// A set event stands for a build that is asked for or running. An empty holder counts as no build.
bool CMainDlg::BuildRequested() {
  HandleHolder& event = m_timers->CacheNowEvent();
  return event && IsCacheNowEventSet(event.Get());
}

// Passes a state to the view only when it differs from the last one sent, since OnIdle repeats the
// same states over and over. The first call for an id is always sent; a second with an equal state
// stops here; once enabled flips, the new state is stored and sent. A menu item changed by another
// route would leave m_menuState stale.
void CMainDlg::ApplyMenuItem(int id, const MenuItemState& state) {
  auto [at, added] = m_menuState.try_emplace(id, state);
  if (!added && at->second == state) return;
  at->second = state;
  m_ports.view.SetMenuItem(id, state);
}

void CMainDlg::OnIdle() {
  if (!m_timers) return;
  const bool selected = m_ports.list.SelectedItem() >= 0;
  const bool linked = DriverLinked();
  const bool hasDevices = !m_panel.ItemVolumes().empty();
  const bool building = BuildRequested();
  ApplyMenuItem(ID_STOP_CACHING, {linked, false, {}});
  ApplyMenuItem(ID_RESTART_CACHING, {linked, false, {}});
  ApplyMenuItem(ID_SHOW_CACHE_CONTENT, {selected, false, {}});
  ApplyMenuItem(ID_REMOVE_DEVICE, {selected, false, {}});
  ApplyMenuItem(ID_BUILD_CACHE_NOW,
                {hasDevices, false, std::u16string(building ? TEXT_STOP_BUILD_CACHE : TEXT_BUILD_CACHE_FILES_NOW)});
  ApplyMenuItem(ID_ENABLE_AUTOUPDATE, {true, m_autoUpdateMark, {}});
  ApplyMenuItem(ID_POWER_SAVE_MODE, {true, m_powerSaveMark, {}});
  const std::u16string_view button = building ? TEXT_STOP_BUILD_CACHE : TEXT_BUILD_CACHE_NOW_BUTTON;
  // The text is compared with the button itself, not with a remembered value, because the commands
  // also write it through setBuildButtonText.
  if (m_ports.view.ButtonText(ID_BUILD_BUTTON) != button) m_ports.view.SetButtonText(ID_BUILD_BUTTON, button);
}

// Entry 0 of the list is left out of the items, and its id is the default check mark when no later
// folder matches the current one. With the current language at index 3, item 4003 gets the mark.
void CMainDlg::OnLanguageMenu() {
  const std::vector<LanguageInfo> languages = m_ports.languages();
  const std::u16string current = m_ports.currentLanguageFolder();
  std::vector<std::pair<int, std::u16string>> items;
  int checked = ID_LANGUAGE_FIRST;
  // Ids stop at 4050, so index 50 is the last one offered; a higher id would fall outside the
  // range OnCommand treats as languages.
  for (std::size_t i = 1; i < languages.size() && ID_LANGUAGE_FIRST + static_cast<int>(i) <= ID_LANGUAGE_LAST; ++i) {
    const int id = ID_LANGUAGE_FIRST + static_cast<int>(i);
    items.emplace_back(id, languages[i].NativeName);
    if (languages[i].Folder == current) checked = id;
  }
  m_ports.view.SetLanguageItems(items, checked);
}

// Ends the main loop with a code that carries the choice: id 4003 gives index 3 and the code
// kMainLoopFirstLanguage + 3. The list is read anew, so the index is checked against its present
// size before use, and picking the current language does nothing.
void CMainDlg::OnLanguage(int id) {
  const std::size_t i = static_cast<std::size_t>(id - ID_LANGUAGE_FIRST);
  const std::vector<LanguageInfo> languages = m_ports.languages();
  if (i >= languages.size() || languages[i].Folder == m_ports.currentLanguageFolder()) return;
  m_ports.view.CloseMainWindow(kMainLoopFirstLanguage + static_cast<int>(i));
}

// Any non-zero value becomes 0 and 0 becomes 1. The new value is stored before the timers are told
// to forget their decision; the menu mark follows at the next OnIdle.
void CMainDlg::OnPowerSaveMode() {
  const DWORD now = ReadSetting(kSettingPowersave) == 0 ? 1 : 0;
  CSettingsStore::CurrentUser().SetDword(kSettingPowersave.Section, kSettingPowersave.Name, now);
  m_powerSaveMark = now == 1;
  if (m_timers) m_timers->ForgetPowerDecision();
}

void CMainDlg::OnEnableAutoUpdate() { m_autoUpdateMark = ToggleAutoupdate(); }

void CMainDlg::OnDeviceSelected() { m_panel.OnDeviceSelected(); }

void CMainDlg::OnDeviceRightClick() {
  const DeviceMenuState state = m_commands->OnDeviceContextMenu();
  if (state.show) m_ports.view.ShowDeviceMenu(state);
}

void CMainDlg::CheckInstanceSignal() {
  // A successful test uses up the signal, so each one gets a single answer below.
  if (!m_ports.system.InstanceSignalled()) return;
  if (AnswerInstanceSignal() == InstanceRequest::Quit)
    m_ports.view.CloseMainWindow(kMainLoopQuit);
  else
    m_ports.view.ShowCentred();
}

void CMainDlg::OnHelpKey() { m_ports.help.Open(HELP_FILE, u""); }

void CMainDlg::SetStatusText(std::u16string_view text, bool error) { m_ports.view.SetStatusText(text, error); }

void CMainDlg::SetFillText(std::u16string_view text) { m_ports.list.SetControlText(IDC_FILL_TEXT, text); }

void CMainDlg::SetBar(int id, int percent) { m_ports.view.SetBar(id, percent); }

void CMainDlg::SetTrayFrame(int frame) { m_tray.SetImage(frame); }

}  // namespace zv
