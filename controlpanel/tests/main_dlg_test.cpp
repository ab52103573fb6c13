/*
 * Checks CMainDlg by running it against in-memory fakes and reading back what it did to them. The
 * fixture first readies a peer that answers for the driver with one volume, then Open builds the
 * dialog over the fakes, initialises it and runs its queued work. From there a test changes what a
 * fake reports, calls an entry point such as OnTimer, OnIdle or OnCommand, and inspects the
 * recorded state. The fakes belong to the fixture, not to the dialog, so they keep their contents
 * when a test opens several dialogs in turn; loops must clear whatever they compare. Stored
 * settings also carry over from one dialog to the next within a test.
 */
#include "controlpanel/main_dlg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/null_dacl_security_attributes.h"
#include "common/settings_store.h"
#include "controlpanel/instance_events.h"
#include "controlpanel/main_dlg_ids.h"
#include "controlpanel/program_start.h"
#include "controlpanel/status_view.h"
#include "controlpanel/tests/volume_list_fixture.h"
#include "driver/control_codes.h"
#include "platform/win32/sync_api.h"
#include "service/cache_now_event.h"
#include "service/zenvaro_service.h"
#include "testsupport/program_stand_in.h"
#include "ui/testsupport/queued_poster.h"
#include "ui/testsupport/recording_help_opener.h"
#include "ui/testsupport/recording_messages.h"
#include "ui/virtual_keys.h"

namespace {

using namespace zv;

// Keeps the last value per id for bars, timers, menu items and buttons, but a full history in
// calls and deviceMenus. Reading a map with operator[] inserts a default, so an id that was never
// written reads as 0, false or empty rather than failing.
struct MainView : MainDlgView {
  std::u16string status;
  bool statusError = false;
  std::map<int, int> bars;
  std::map<int, UINT> timers;
  std::map<int, MenuItemState> menu;
  int menuWrites = 0;
  // Seeded so that ButtonText has a caption to return before the dialog has set one.
  std::map<int, std::u16string> buttons{{ID_BUILD_BUTTON, u"&Build cache now"}};
  std::vector<std::pair<int, std::u16string>> languages;
  int languageChecked = 0;
  std::vector<DeviceMenuState> deviceMenus;
  std::map<WORD, bool> held;
  std::vector<std::string> calls;
  // Empty until CloseMainWindow runs, which keeps "still open" apart from a close with code 0.
  std::optional<int> closed;

  void SetStatusText(std::u16string_view text, bool error) override {
    status = text;
    statusError = error;
  }
  void SetBar(int id, int percent) override { bars[id] = percent; }
  void SetTimer(int id, UINT ms) override { timers[id] = ms; }
  // Merges instead of replacing: an empty text leaves the caption from an earlier call in place,
  // while enabled and checked are overwritten. The counter rises even when nothing differs, which
  // is how the idle test notices a needless write.
  void SetMenuItem(int id, const MenuItemState& state) override {
    MenuItemState& item = menu[id];
    item.enabled = state.enabled;
    item.checked = state.checked;
    if (!state.text.empty()) item.text = state.text;
    ++menuWrites;
  }
  std::u16string ButtonText(int id) override { return buttons[id]; }
  void SetButtonText(int id, std::u16string_view text) override { buttons[id] = text; }
  void SetLanguageItems(const std::vector<std::pair<int, std::u16string>>& items, int checkedId) override {
    languages = items;
    languageChecked = checkedId;
  }
  void ShowDeviceMenu(const DeviceMenuState& state) override { deviceMenus.push_back(state); }
  bool KeyHeld(WORD key) override { return held[key]; }
  void ShowCentred() override { calls.push_back("show"); }
  void HideToTray() override { calls.push_back("hide"); }
  void Minimize() override { calls.push_back("minimize"); }
  void OpenFromTray() override { calls.push_back("open"); }
  void CloseMainWindow(int code) override { closed = code; }
};

struct ListView : DeviceListView {
  std::vector<std::u16string> rows;
  // -1 means that no row is selected. A test may write this field directly to undo the selection
  // made at start-up.
  int selected = -1;
  std::map<int, bool> enabled;
  std::map<int, std::u16string> texts;
  void AppendItem(std::u16string_view text, int, int) override { rows.emplace_back(text); }
  // at() throws for a row that was never appended, and a negative index becomes a huge size_t and
  // throws too, so a wrong index fails the test at once.
  void SetItem(int index, std::u16string_view text, int) override { rows.at(static_cast<size_t>(index)) = text; }
  void SetItemOverlay(int, int) override {}
  // The index must name an existing row, because erase does no range check. The rows behind it
  // move up by one while selected stays as it was.
  void DeleteItem(int index) override { rows.erase(rows.begin() + index); }
  int SelectedItem() const override { return selected; }
  void SelectItem(int index) override { selected = index; }
  void EnableControl(int id, bool enable) override { enabled[id] = enable; }
  void SetControlText(int id, std::u16string_view text) override { texts[id] = text; }
  void SetDetailsImage(int) override {}
  void SetLowSpeedWarning(bool) override {}
};

struct Tray : TrayShell {
  std::u16string tooltip;
  // Adding and modifying both append here, so back() is the image set last.
  std::vector<int> images;
  // When true, AddIcon fails before it records anything, so tooltip and images keep their old
  // contents.
  bool noNotificationArea = false;
  bool AddIcon(std::u16string_view text, int image) override {
    if (noNotificationArea) return false;
    tooltip = text;
    images.push_back(image);
    return true;
  }
  bool ModifyIcon(int image) override {
    images.push_back(image);
    return true;
  }
  bool DeleteIcon() override { return true; }
};

struct Power : StatusSystem {
  bool OnAcPower() override { return true; }
  // The same fixed reading as the clock handed to record, so no time passes between the two or
  // between calls.
  DWORD TickCount() override { return 1000; }
  bool PowerSaveEnabled() override { return true; }
  void StartCacheService() override {}
};

// Answers the dialog's questions about the driver and the session. An empty optional stands for a
// question that got no answer, which the tests treat differently from an answer of 0.
struct Machine : MainDlgSystem {
  bool linked = true;
  // The zv:: is needed: inside this struct the plain name finds the member function DriverVersion
  // declared below.
  std::optional<ULONG> version = zv::DriverVersion;
  // Not 0, so a start counts as having a cache and the first-run question stays away from tests
  // that are not about it.
  std::optional<ULONG> cacheMask = 1;
  std::optional<DWORD> lastInput;
  bool signalled = false;
  bool LinkToDriver() override { return linked; }
  std::optional<ULONG> DriverVersion() override { return version; }
  std::optional<ULONG> CacheFileMask() override { return cacheMask; }
  std::optional<DWORD> LastInputTick() override { return lastInput; }
  // Reading the signal consumes it: one assignment of true yields one true answer, and a test must
  // set it again for a second one.
  bool InstanceSignalled() override { return std::exchange(signalled, false); }
};

// Every dialog and command the window opens, by name.
struct Calls : MainDlgDialogs, MainWindowCommands {
  std::vector<std::string> made;
  // As default-constructed it leads to no menu being shown; a test fills it to get one.
  DeviceMenuState contextMenu;
  void ShowAbout() override { made.push_back("about"); }
  void ShowExcludeList() override { made.push_back("exclude"); }
  void ShowApplicationsPriority() override { made.push_back("priority"); }
  void CheckForUpdates() override { made.push_back("updates"); }
  void StartAutoUpdateCheck() override { made.push_back("autoupdate"); }
  void RunConfigurationWizard() override { made.push_back("wizard"); }
  void OnAddDevice() override { made.push_back("add"); }
  void OnRemoveDevice() override { made.push_back("remove"); }
  void OnStopCaching() override { made.push_back("stop"); }
  void OnRestartCaching() override { made.push_back("restart"); }
  // The flag is folded into the recorded name, so a single string comparison checks both the
  // command and its argument.
  void OnBuildCacheNow(bool force) override { made.push_back(force ? "build forced" : "build"); }
  void OnShowCacheContent() override { made.push_back("content"); }
  void OnCheckSpeed(bool skipDirect) override { made.push_back(skipDirect ? "speed cached" : "speed"); }
  DeviceMenuState OnDeviceContextMenu() override { return contextMenu; }
  void OnToggleVolume() override { made.push_back("toggle"); }
  void OnEjectDevice() override { made.push_back("eject"); }
};

// Forwards to the test's fake, which outlives the window's own copy.
struct CommandsFor : MainWindowCommands {
  explicit CommandsFor(Calls& c) : calls(c) {}
  Calls& calls;
  void OnAddDevice() override { calls.OnAddDevice(); }
  void OnRemoveDevice() override { calls.OnRemoveDevice(); }
  void OnStopCaching() override { calls.OnStopCaching(); }
  void OnRestartCaching() override { calls.OnRestartCaching(); }
  void OnBuildCacheNow(bool force) override { calls.OnBuildCacheNow(force); }
  void OnShowCacheContent() override { calls.OnShowCacheContent(); }
  void OnCheckSpeed(bool skip) override { calls.OnCheckSpeed(skip); }
  DeviceMenuState OnDeviceContextMenu() override { return calls.OnDeviceContextMenu(); }
  void OnToggleVolume() override { calls.OnToggleVolume(); }
  void OnEjectDevice() override { calls.OnEjectDevice(); }
};

// Creates the event unsignalled; the caller owns the returned handle. The security attributes are
// read during the call, so the local object may end with this function. If the name already
// exists, Windows opens that event and ignores manualReset.
HANDLE MakeEvent(LPCWSTR name, BOOL manualReset) {
  NullDaclSecurityAttributes security;
  return CreateEventW(security.Get(), manualReset, FALSE, name);
}

// The fallback comes back when the value was never written. Tests pass 9, which they never store,
// so a missing value cannot pass for 0 or 1.
DWORD Setting(const char16_t* name, DWORD fallback) {
  return CSettingsStore::CurrentUser().GetDword(u"settings", name, fallback);
}

class MainDlgTest : public zvtest::VolumeListTest {
 protected:
  // The volume handler is in place before the peer starts, so its first answer already carries the
  // prepared list.
  MainDlgTest() {
    zvtest::PutSlot(volumes, {2, u"\\Device\\HarddiskVolume2", u'D', u"Data", 20});
    // Both masks carry bit 2, value 1 << 2 = 4, to match the 2 given to PutSlot above.
    volumes.CacheFileMask = 1u << 2;
    volumes.CacheLoadedMask = 1u << 2;
    // Copies volumes when the peer is asked, not at set-up, so a later change to the member would
    // appear in the next answer.
    peer.handlers.volumeList = [this](DioVolumeList& out) { std::memcpy(&out, &volumes, sizeof out); };
    peer.Start();
    record.Open();
  }

  // Returns a dialog that has finished starting. Its callbacks capture this fixture, so it must be
  // destroyed before the fixture is; holding it in a local of the test body ensures that.
  std::unique_ptr<CMainDlg> Open() {
    auto dialog = std::make_unique<CMainDlg>(
        MainDlgPorts{view, list, tray, disks, power, machine, record, calls, messages, help, poster,
                     [this](MainCommandLinks links) {
                       // Kept so that a test can call the links directly, in the place of the real
                       // commands. Each Open replaces the links of the dialog before it.
                       links_ = links;
                       // The dialog owns this forwarder, while calls stays with the fixture and
                       // can still be read after the dialog is gone.
                       return std::make_unique<CommandsFor>(calls);
                     },
                     [this] { return languageList; }, [this] { return currentFolder; }});
    dialog->OnInitDialog();
    // Work posted during initialisation waits in the queue until this call; without it, tests
    // would look at a dialog that is only partly set up.
    poster.RunAll();
    return dialog;
  }

  // Declared first, so it is constructed before the other members of this class and destroyed
  // after them. String 128 is the text the tray tool tip is expected to show.
  zvtest::ProgramStandIn program{"ZVRES 1\nstring 128 Zenvaro : Control Panel\n"};
  DioVolumeList volumes{};
  MainView view;
  ListView list;
  Tray tray;
  zvtest::NoDisks disks;
  Power power;
  Machine machine;
  CCacheBuilderStat record{[] { return DWORD{1000}; }};
  Calls calls;
  zvtest::RecordingMessages messages;
  zvtest::RecordingHelpOpener help;
  zvtest::QueuedPoster poster;
  MainCommandLinks links_;
  std::vector<LanguageInfo> languageList{{u"English", u"English", u""}};
  std::u16string currentFolder;
};

TEST_F(MainDlgTest, SetUpInstallsTheTrayArmsTheTimersAndFillsTheList) {
  auto dialog = Open();
  EXPECT_EQ(tray.tooltip, u"Zenvaro : Control Panel");
  EXPECT_EQ(view.timers[TIMER_STATUS], 1000u);
  // 24 * 60 * 60 * 1000 ms, one day.
  EXPECT_EQ(view.timers[TIMER_AUTOUPDATE], 86400000u);
  EXPECT_EQ(view.timers[TIMER_STATISTICS], 1000u);
  ASSERT_EQ(list.rows, std::vector<std::u16string>{u"Data (D:\\)"});
  EXPECT_EQ(list.selected, 0);
  EXPECT_TRUE(list.enabled[ID_BUILD_BUTTON]);
  // The two ASSERTs guard the dereference below: calling an empty std::function throws, and
  // reading an empty optional is undefined.
  ASSERT_TRUE(links_.selectedSlot);
  ASSERT_TRUE(links_.selectedSlot().has_value());
  EXPECT_EQ(links_.selectedSlot()->VolumeId, 20u) << "the commands act on the selected device";
  EXPECT_EQ(view.status, u"Service is not running");
  EXPECT_TRUE(view.statusError);

  // The statistics timer is armed again by every refresh, fast while the bars move.
  peer.handlers.statImage.CacheBytes = 800;
  peer.handlers.statImage.OrigBytes = 200;
  dialog->OnTimer(TIMER_STATISTICS);
  EXPECT_EQ(view.timers[TIMER_STATISTICS], 100u);
  // 800 of 1000 bytes came from the cache, yet only a bar above 0 is required, so the check does
  // not depend on how far one tick moves it.
  EXPECT_GT(view.bars[IDC_OVERALL_BAR], 0);

  // The status timer publishes the user's last input for the service.
  machine.lastInput = 777;
  dialog->OnTimer(TIMER_STATUS);
  // 777 differs from the fixed clock value of 1000, so it can only have come from LastInputTick.
  EXPECT_EQ(record.GetLastInput(), 777u);

  links_.stopStatusTimer();
  // The entry held 1000 after start-up, so a 0 here proves that SetTimer was called again.
  EXPECT_EQ(view.timers[TIMER_STATUS], 0u);
  // Set to 40 first, so that the 0 below is a reset and not the starting value.
  record.SetProgress(40);
  links_.setBuildProgress(0);
  EXPECT_EQ(record.GetProgress(), 0u) << "a new build starts its progress at 0";
  links_.setBuildButtonText(u"&Stop build cache");
  EXPECT_EQ(view.buttons[ID_BUILD_BUTTON], u"&Stop build cache");
}

TEST_F(MainDlgTest, StatusLineNamesADriverThatCannotBeUsed) {
  const struct {
    bool linked;
    std::optional<ULONG> version;
    // Stays true without a link even though no version is known: a mismatch is reported for a
    // linked driver only, whether its version is unreadable or different.
    bool versionOk;
    const char16_t* status;
  } cases[] = {
      {false, std::nullopt, true, u"Driver is not loaded"},
      {true, std::nullopt, false, u"Driver version mismatch"},
      {true, 0x04000524, false, u"Driver version mismatch"},
  };
  for (const auto& c : cases) {
    // Narrows each char16_t to a char, which works because these status texts are plain ASCII.
    SCOPED_TRACE(std::string(c.status, c.status + std::char_traits<char16_t>::length(c.status)));
    machine.linked = c.linked;
    machine.version = c.version;
    if (!c.linked) peer.Stop();  // no driver answers at all
    auto dialog = Open();
    EXPECT_EQ(dialog->DriverVersionOk(), c.versionOk);
    EXPECT_EQ(view.status, c.status);
    EXPECT_TRUE(view.statusError);
    // The next cases expect a peer that answers, so it is brought back before the loop goes on.
    if (!c.linked) peer.Start();
  }
}

// Each row changes one condition from the first, so a wrong expectation points to the condition at
// fault.
TEST_F(MainDlgTest, IdleStateFollowsTheDriverTheSelectionAndTheBuild) {
  struct Case {
    const char* name;
    bool linked;
    bool selected;
    bool building;
  } cases[] = {
      {"linked, selected", true, true, false},
      {"not linked", false, true, false},
      {"nothing selected", true, false, false},
      {"a build requested", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HandleHolder cacheNow;
    // The event has to exist under its well-known name before the dialog looks for it. It is
    // manual-reset, so it stays signalled until it is reset explicitly.
    cacheNow.Set(MakeEvent(CACHE_NOW_EVENT_NAME, TRUE));
    if (c.building) SetEvent(cacheNow.Get());
    machine.linked = c.linked;
    if (!c.linked) peer.Stop();  // no driver answers at all
    // Drops the states of the previous case; otherwise an item this dialog never wrote would still
    // show the old values and pass.
    view.menu.clear();
    auto dialog = Open();
    // Done after Open, because start-up selects the first row and would overwrite an earlier -1.
    if (!c.selected) list.selected = -1;
    dialog->OnIdle();
    // Stopping and restarting depend on the driver alone, while the cache content and removal
    // depend on the selection alone.
    EXPECT_EQ(view.menu[ID_STOP_CACHING].enabled, c.linked);
    EXPECT_EQ(view.menu[ID_RESTART_CACHING].enabled, c.linked);
    EXPECT_EQ(view.menu[ID_SHOW_CACHE_CONTENT].enabled, c.selected);
    EXPECT_EQ(view.menu[ID_REMOVE_DEVICE].enabled, c.selected);
    // Stays enabled in the "nothing selected" case too, as building does not need a selected row.
    EXPECT_EQ(view.menu[ID_BUILD_CACHE_NOW].enabled, c.linked) << "the list holds a device the driver lists";
    // The menu item and the button have different captions while idle but share the one for
    // stopping.
    EXPECT_EQ(view.menu[ID_BUILD_CACHE_NOW].text, c.building ? u"&Stop build cache" : u"&Build cache files now");
    EXPECT_EQ(view.buttons[ID_BUILD_BUTTON], c.building ? u"&Stop build cache" : u"&Build cache now");
    // Asserts that the event's state equals c.building: still set where it was requested, still
    // clear elsewhere.
    EXPECT_FALSE(IsCacheNowEventSet(cacheNow.Get()) != c.building) << "looking must not consume the request";

    const int writes = view.menuWrites;
    dialog->OnIdle();
    EXPECT_EQ(view.menuWrites, writes) << "an unchanged state is not applied again";
    if (!c.linked) peer.Start();
  }
}

TEST_F(MainDlgTest, FirstRunIsAskedOnceAndOnlyWithoutACache) {
  const struct {
    const char* name;
    DWORD firstRun;  // 2: never written (the first case only)
    // 0 means the driver reports no cache, while an empty value means it gave no answer. The
    // question is expected for 0 only; not knowing must not be taken for having no cache.
    std::optional<ULONG> cacheMask;
    ui::MessageAnswer answer;
    bool asked;
    bool wizard;
  } cases[] = {
      {"first start, no cache, yes", 2, 0, ui::MessageAnswer::Yes, true, true},
      {"first start, no cache, no", 1, 0, ui::MessageAnswer::No, true, false},
      {"a cache exists", 1, 4, ui::MessageAnswer::Yes, false, false},
      {"the driver cannot be asked", 1, std::nullopt, ui::MessageAnswer::Yes, false, false},
      {"asked before", 0, 0, ui::MessageAnswer::Yes, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed in every later case, since each pass leaves the stored value at 0 and the question
    // would never come up again.
    if (c.firstRun != 2) CSettingsStore::CurrentUser().SetDword(u"settings", u"firstrun", c.firstRun);
    machine.cacheMask = c.cacheMask;
    messages.shown.clear();
    messages.yesNoAnswer = c.answer;
    calls.made.clear();
    { auto dialog = Open(); }
    // An ASSERT, because shown[0] below must not be read from an empty list.
    ASSERT_EQ(messages.shown.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(messages.shown[0].caption, u"Zenvaro First Run");
      EXPECT_EQ(messages.shown[0].buttons, ui::MessageButtons::YesNo);
      EXPECT_EQ(messages.shown[0].icon, ui::MessageIcon::Question);
    }
    EXPECT_EQ(calls.made, c.wizard ? std::vector<std::string>{"wizard"} : std::vector<std::string>{});
    // The flag is cleared even when nothing was asked, so losing the cache later does not bring
    // the question up.
    EXPECT_EQ(Setting(u"firstrun", 9), 0u);

    // In the two cases that asked, the mask and the answer are unchanged here, so the silence
    // comes from the stored 0.
    messages.shown.clear();
    { auto again = Open(); }
    EXPECT_TRUE(messages.shown.empty()) << "the next start does not ask again";
  }
}

TEST_F(MainDlgTest, LanguageSubmenuAndChoice) {
  auto dialog = Open();
  dialog->OnLanguageMenu();
  EXPECT_TRUE(view.languages.empty());
  EXPECT_EQ(view.languageChecked, ID_LANGUAGE_FIRST) << "only the built-in English, checked";

  languageList = {
      {u"English", u"English", u""}, {u"Deutsch", u"German", u"/packs/de"}, {u"Français", u"French", u"/packs/fr"}};
  currentFolder = u"/packs/fr";
  dialog->OnLanguageMenu();
  // An id is 4000 plus the position in languageList: Deutsch at 1 gives 4001, Français at 2 gives
  // 4002. English at 0 is not handed over as an item.
  EXPECT_EQ(view.languages, (std::vector<std::pair<int, std::u16string>>{{4001, u"Deutsch"}, {4002, u"Français"}}));
  EXPECT_EQ(view.languageChecked, 4002);

  // The window closes with 100 plus the position: 4001 gives 101 and 4000 gives 100. Nothing
  // happens for 4002, the language already in use, or for 4003, whose position 3 is past the end
  // of a list of three.
  const struct {
    int id;
    std::optional<int> code;
  } choices[] = {{4002, std::nullopt}, {4003, std::nullopt}, {4001, 101}, {4000, 100}};
  for (const auto& c : choices) {
    SCOPED_TRACE(c.id);
    // Without the reset, a code left by an earlier choice could satisfy a later one.
    view.closed.reset();
    dialog->OnCommand(c.id);
    EXPECT_EQ(view.closed, c.code);
  }

  currentFolder = u"/packs/other";  // a folder the list does not hold
  dialog->OnLanguageMenu();
  // The mark stood at 4002 before, so this shows that it moved back to the first entry.
  EXPECT_EQ(view.languageChecked, ID_LANGUAGE_FIRST);
}

TEST_F(MainDlgTest, PowerSaveAndAutoUpdateMarks) {
  CSettingsStore::CurrentUser().SetDword(u"Settings", u"Autoupdate", 3);
  auto dialog = Open();
  dialog->OnIdle();
  EXPECT_TRUE(view.menu[ID_POWER_SAVE_MODE].checked) << "power save is on by default";
  EXPECT_FALSE(view.menu[ID_ENABLE_AUTOUPDATE].checked) << "3: ask at the next start, not on";

  dialog->OnCommand(ID_POWER_SAVE_MODE);
  // The first toggle takes the stored 3 to 1 and the second takes 1 to 0: whatever is not "on" is
  // switched on.
  dialog->OnCommand(ID_ENABLE_AUTOUPDATE);
  // The commands change the stored settings; this idle pass carries them to the check marks read
  // below.
  dialog->OnIdle();
  EXPECT_EQ(Setting(u"powersave", 9), 0u);
  EXPECT_FALSE(view.menu[ID_POWER_SAVE_MODE].checked);
  EXPECT_EQ(CSettingsStore::CurrentUser().GetDword(u"Settings", u"Autoupdate", 9), 1u);
  EXPECT_TRUE(view.menu[ID_ENABLE_AUTOUPDATE].checked);

  dialog->OnCommand(ID_POWER_SAVE_MODE);
  dialog->OnCommand(ID_ENABLE_AUTOUPDATE);
  dialog->OnIdle();
  EXPECT_EQ(Setting(u"powersave", 9), 1u);
  EXPECT_TRUE(view.menu[ID_POWER_SAVE_MODE].checked);
  EXPECT_EQ(CSettingsStore::CurrentUser().GetDword(u"Settings", u"Autoupdate", 9), 0u);
  EXPECT_FALSE(view.menu[ID_ENABLE_AUTOUPDATE].checked);

  // The 24-hour timer checks only while automatic checks are on.
  calls.made.clear();
  dialog->OnTimer(TIMER_AUTOUPDATE);
  dialog->OnCommand(ID_ENABLE_AUTOUPDATE);
  dialog->OnTimer(TIMER_AUTOUPDATE);
  // The first tick came while checks were off and the second after the toggle, so one entry is
  // right and two would mean the setting was ignored.
  EXPECT_EQ(calls.made, std::vector<std::string>{"autoupdate"});
}

TEST_F(MainDlgTest, CommandsReachTheirHandlers) {
  const struct {
    int id;
    // The key reported as held during the command, 0 for none. VK_MENU is the Alt key; it forces a
    // build, and Control makes the speed check skip the direct part.
    WORD held;
    const char* made;
  } cases[] = {
      {ID_APP_ABOUT, 0, "about"},
      {ID_ABOUT_ALT, 0, "about"},
      {ID_ADD_DEVICE, 0, "add"},
      {ID_REMOVE_DEVICE, 0, "remove"},
      {ID_STOP_CACHING, 0, "stop"},
      {ID_RESTART_CACHING, 0, "restart"},
      {ID_BUILD_BUTTON, 0, "build"},
      {ID_BUILD_CACHE_NOW, VK_MENU, "build forced"},
      {ID_SHOW_CACHE_CONTENT, 0, "content"},
      {ID_CHECK_SPEED, 0, "speed"},
      {ID_CHECK_SPEED, VK_CONTROL, "speed cached"},
      {ID_CHECK_FOR_UPDATES, 0, "updates"},
      {ID_EXCLUDE_LIST, 0, "exclude"},
      {ID_APPLICATIONS_PRIORITY, 0, "priority"},
      {ID_ENABLE_VOLUME, 0, "toggle"},
      {ID_DISABLE_VOLUME, 0, "toggle"},
      {ID_EJECT_DEVICE, 0, "eject"},
  };
  auto dialog = Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.made);
    calls.made.clear();
    // A modifier from one row must not stay held for the next.
    view.held.clear();
    if (c.held) view.held[c.held] = true;
    dialog->OnCommand(c.id);
    // Compares the whole list, so a command that runs twice or triggers a second handler fails as
    // well.
    EXPECT_EQ(calls.made, std::vector<std::string>{c.made});
  }

  dialog->OnCommand(ID_HELP_CONTENTS);
  dialog->OnHelpKey();
  // Two equal entries, one from the menu command and one from the help key.
  EXPECT_EQ(help.calls, (std::vector<zvtest::RecordingHelpOpener::Call>(2, {u"Zenvaro.chm", u""})));

  peer.handlers.statImage.CacheBytes = 1 << 20;  // every read from the cache: the gauge rises
  for (int i = 0; i < 3; ++i) dialog->OnTimer(TIMER_STATISTICS);
  // Makes sure the last image is not already 0, or the check for the first frame after hiding
  // would prove nothing.
  ASSERT_GT(tray.images.back(), 0);
  dialog->OnCommand(ID_MINIMIZE_TO_TRAY);
  dialog->OnCommand(ID_OPEN_CONTROL_PANEL);
  EXPECT_EQ(view.calls, (std::vector<std::string>{"hide", "open"}));
  EXPECT_EQ(tray.images.back(), 0) << "hidden with the first frame";
  EXPECT_FALSE(view.closed);

  dialog->OnCommand(ID_APP_EXIT);
  EXPECT_EQ(view.closed, kMainLoopExit);
}

TEST_F(MainDlgTest, WithoutANotificationAreaTheWindowGoesToTheTaskBarNotOutOfReach) {
  // Set before Open, because the icon is first added during start-up.
  tray.noNotificationArea = true;
  auto dialog = Open();
  dialog->OnCommand(ID_MINIMIZE_TO_TRAY);  // the menu item, the close box and Esc alike
  EXPECT_EQ(view.calls, std::vector<std::string>{"minimize"});

  // A notification area that came later takes the icon, and the window hides behind it again.
  tray.noNotificationArea = false;
  view.calls.clear();
  dialog->OnCommand(ID_MINIMIZE_TO_TRAY);
  EXPECT_EQ(view.calls, std::vector<std::string>{"hide"});
  EXPECT_EQ(tray.images.back(), 0);
}

TEST_F(MainDlgTest, DeviceMenuShowsWhatTheCommandsAllow) {
  auto dialog = Open();
  dialog->OnDeviceRightClick();
  EXPECT_TRUE(view.deviceMenus.empty()) << "no menu when the commands say so";
  // Enable is false while eject and disable are true, so mixing up enable with either of the
  // others would show.
  calls.contextMenu = {true, true, false, true};
  dialog->OnDeviceRightClick();
  ASSERT_EQ(view.deviceMenus.size(), 1u);
  EXPECT_TRUE(view.deviceMenus[0].ejectEnabled);
  EXPECT_FALSE(view.deviceMenus[0].enableEnabled);
  EXPECT_TRUE(view.deviceMenus[0].disableEnabled);
}

TEST_F(MainDlgTest, ALaterStartShowsTheWindowOrEndsIt) {
  auto dialog = Open();
  dialog->CheckInstanceSignal();
  EXPECT_TRUE(view.calls.empty()) << "no signal, nothing happens";

  machine.signalled = true;
  dialog->CheckInstanceSignal();
  EXPECT_EQ(view.calls, std::vector<std::string>{"show"});
  // Without a close event, a signal only brings the window forward.
  EXPECT_FALSE(view.closed);

  HandleHolder closeEvent;
  // The event's existence is what turns the next signal from "show" into "quit", so it must be
  // created before the check and kept open until the wait below.
  closeEvent.Set(CreateInstanceEvent(kCloseInstanceEvent));
  // The previous check consumed the signal, so it has to be raised again.
  machine.signalled = true;
  dialog->CheckInstanceSignal();
  EXPECT_EQ(view.closed, kMainLoopQuit);
  // A timeout of 0 only polls: the event must already be set when CheckInstanceSignal returns.
  EXPECT_EQ(WaitForSingleObject(closeEvent.Get(), 0), WAIT_OBJECT_0) << "the quitting start is told";
}

}  // namespace
