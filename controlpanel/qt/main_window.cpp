/*
 * Turns menu, button, tray, key and timer events into calls on the presenter, and carries out the
 * view calls the presenter makes in return. Widgets and actions carry their numeric id as object
 * name, which is how later calls find menu items; bars, buttons and timers are also kept in maps
 * by id. The constructor builds the widgets first and the presenter after them. Start then
 * initialises the presenter and begins polling, and Run puts an event loop around that. Closing
 * the window only issues the minimise-to-tray command; CloseMainWindow is what stores the exit
 * code and ends the loop.
 */
#include "controlpanel/qt/main_window.h"

#include <QAbstractEventDispatcher>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "controlpanel/main_dlg_ids.h"
#include "controlpanel/main_dlg_texts.h"
#include "controlpanel/qt/about_dlg_window.h"
#include "controlpanel/qt/centre_window.h"
#include "controlpanel/qt/exclude_list_window.h"
#include "controlpanel/qt/percent_bar.h"
#include "controlpanel/qt/program_list_window.h"
#include "controlpanel/qt/tray_frames.h"
#include "controlpanel/qt/update_check_window.h"
#include "controlpanel/qt/wizard_window.h"
#include "controlpanel/status_view.h"
#include "controlpanel/update_check.h"
#include "ui/qt/qt_text.h"
#include "ui/resource_string.h"
#include "ui/virtual_keys.h"

namespace zv {

namespace {

// At 200 ms the presenter's CheckInstanceSignal runs about five times a second.
constexpr int INSTANCE_POLL_MS = 200;
constexpr UINT IDS_CAPTION = 128;

// Names are set and searched in this one decimal form, so a lookup by id succeeds only for objects
// named through it.
QString Id(int id) { return QString::number(id); }

}  // namespace

// The tray shell's callback reads m_presenter when a command arrives, not here, so the shell can
// be built before the presenter exists. It does need m_trayMenu, which is declared, and so
// initialised, ahead of it.
MainWindow::MainWindow(MainWindowSources sources)
    : QWidget(nullptr),
      m_sources(std::move(sources)),
      m_menuBar(new QMenuBar(this)),
      m_trayMenu(new QMenu(this)),
      m_instanceTimer(new QTimer(this)),
      m_devices(new cp::DeviceListWidget(this)),
      m_trayShell(m_trayMenu, [this](int command) { m_presenter->OnCommand(command); }) {
  setObjectName(QStringLiteral("129"));
  setWindowTitle(ui::ToQString(ui::ResourceString(IDS_CAPTION)));
  setWindowIcon(cp::TrayFrameIcon(0));
  MakeMenuBar(m_menuBar);

  QAction* open = AddCommand(m_trayMenu, ID_OPEN_CONTROL_PANEL, QStringLiteral("Open &Control Panel"));
  m_trayMenu->setDefaultAction(open);
  AddCommand(m_trayMenu, ID_APP_ABOUT, QStringLiteral("&About..."));
  m_trayMenu->addSeparator();
  AddCommand(m_trayMenu, ID_APP_EXIT, QStringLiteral("&Exit"));

  auto* layout = new QVBoxLayout(this);
  layout->setMenuBar(m_menuBar);
  layout->addWidget(MakeStatistics());
  auto* devices = new QGroupBox(QStringLiteral("Cache devices"), this);
  auto* devicesLayout = new QVBoxLayout(devices);
  devicesLayout->addWidget(m_devices, 1);
  devicesLayout->addWidget(MakeButtons());
  layout->addWidget(devices, 1);

  // The device widget keeps its list private to itself, so the list is found by object name. The
  // result is used unchecked: the widget must have created a child named with this id.
  auto* list = m_devices->findChild<QListWidget*>(Id(IDC_DEVICE_LIST));
  // With this policy Qt emits a signal instead of handling the right click itself. The signal's
  // position is dropped, since ShowDeviceMenu opens at the cursor.
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list, &QListWidget::customContextMenuRequested, this, [this] { m_presenter->OnDeviceRightClick(); });
  m_devices->SetSelectionHandler([this] { m_presenter->OnDeviceSelected(); });

  connect(m_instanceTimer, &QTimer::timeout, this, [this] { m_presenter->CheckInstanceSignal(); });
  // The main loop is idle when it is about to wait for the next event.
  connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this, [this] {
    // The connection is made before the presenter is created, hence the null check.
    if (m_presenter) m_presenter->OnIdle();
  });
  // Filtering on the application lets F1 work whichever widget has the focus, including those in
  // other windows of the program.
  qApp->installEventFilter(this);

  // The presenter gets this object both as its view and as its opener of dialogs. The last port is
  // a factory: the command object is made only when the presenter calls it with its links.
  m_presenter = std::make_unique<CMainDlg>(
      MainDlgPorts{*this, *m_devices, m_trayShell, m_sources.disks, m_sources.status, m_sources.system,
                   m_sources.buildRecord, *this, m_messages, m_sources.help, m_poster,
                   [this](MainCommandLinks links) { return m_sources.makeCommands(this, std::move(links)); }});
  m_autoUpdate = std::make_unique<CAutoUpdateChecker>(
      UpdateCheckPorts{m_messages, m_poster, [](unsigned id) { return ui::ResourceString(id); }, {}});
  resize(620, 480);
}

MainWindow::~MainWindow() {
  // The members, the presenter among them, are destroyed before the QWidget base and its child
  // widgets. The filter and the poll timer both call the presenter, so they are cut off while it
  // still exists.
  qApp->removeEventFilter(this);
  m_instanceTimer->stop();
}

void MainWindow::MakeMenuBar(QMenuBar* bar) {
  QMenu* file = bar->addMenu(QStringLiteral("&File"));
  AddCommand(file, ID_APP_EXIT, QStringLiteral("&Exit"));
  AddCommand(file, ID_MINIMIZE_TO_TRAY, QStringLiteral("&Minimize to tray"));

  QMenu* edit = bar->addMenu(QStringLiteral("&Edit"));
  AddCommand(edit, ID_ADD_DEVICE, QStringLiteral("&Add new cache device"));
  AddCommand(edit, ID_REMOVE_DEVICE, QStringLiteral("&Remove cache device"));
  edit->addSeparator();
  AddCommand(edit, ID_STOP_CACHING, QStringLiteral("&Stop caching"));
  AddCommand(edit, ID_RESTART_CACHING, QStringLiteral("Restart &caching"));
  edit->addSeparator();
  AddCommand(edit, ID_BUILD_CACHE_NOW, ui::ToQString(TEXT_BUILD_CACHE_FILES_NOW));
  AddCommand(edit, ID_SHOW_CACHE_CONTENT, QStringLiteral("Sho&w cache content"));

  QMenu* options = bar->addMenu(QStringLiteral("&Options"));
  // Only the built-in language is added here, as the item at index 0. SetLanguageItems relies on
  // that position when it replaces the rest.
  m_languageMenu = options->addMenu(QStringLiteral("&Language"));
  m_languageMenu->setObjectName(QStringLiteral("language"));
  AddCommand(m_languageMenu, ID_LANGUAGE_FIRST, ui::ToQString(TEXT_LANGUAGE_BUILT_IN))->setCheckable(true);
  // The presenter is told just before the menu opens, which gives it the chance to refresh the
  // languages through SetLanguageItems.
  connect(m_languageMenu, &QMenu::aboutToShow, this, [this] { m_presenter->OnLanguageMenu(); });
  options->addSeparator();
  AddCommand(options, ID_POWER_SAVE_MODE, QStringLiteral("&Power save mode"))->setCheckable(true);
  AddCommand(options, ID_EXCLUDE_LIST, QStringLiteral("&Exclude list..."));
  AddCommand(options, ID_APPLICATIONS_PRIORITY, QStringLiteral("&Applications priority..."));

  QMenu* help = bar->addMenu(QStringLiteral("&Help"));
  AddCommand(help, ID_HELP_CONTENTS, QStringLiteral("&Help\tF1"));
  AddCommand(help, ID_APP_ABOUT, QStringLiteral("&About..."));
  help->addSeparator();
  AddCommand(help, ID_CHECK_FOR_UPDATES, QStringLiteral("Check for &Updates..."));
  AddCommand(help, ID_ENABLE_AUTOUPDATE, QStringLiteral("&Enable AutoUpdate"))->setCheckable(true);
  help->addSeparator();
  AddCommand(help, ID_CHECK_SPEED, QStringLiteral("Check &speed"));
}

// Adds a menu item that sends its id to the presenter. The action belongs to the menu, so it goes
// when the menu is deleted.
QAction* MainWindow::AddCommand(QMenu* menu, int id, const QString& text) {
  QAction* action = menu->addAction(text);
  action->setObjectName(Id(id));
  // The menus own the check marks: the presenter sets them.
  connect(action, &QAction::triggered, this, [this, id, action] {
    // Qt has already flipped a checkable action by the time it emits triggered. Flipping it again
    // restores the old mark, so a click on "Power save mode" shows no change until the presenter
    // calls SetMenuItem.
    if (action->isCheckable()) action->setChecked(!action->isChecked());
    m_presenter->OnCommand(id);
  });
  return action;
}

QWidget* MainWindow::MakeStatistics() {
  auto* box = new QGroupBox(QStringLiteral("Statistics"), this);
  auto* grid = new QGridLayout(box);
  m_status = new QLabel(QStringLiteral("-"), box);
  m_status->setObjectName(Id(IDC_STATUS_TEXT));
  grid->addWidget(new QLabel(QStringLiteral("System status:"), box), 0, 0);
  grid->addWidget(m_status, 0, 1);
  const std::pair<int, const char*> bars[] = {{IDC_OVERALL_BAR, "Overall cache/disk hit ratio:"},
                                              {IDC_LAST_BAR, "Last cache/disk hit ratio:"},
                                              {IDC_LOAD_BAR, "Current hard disk load:"}};
  int row = 1;
  for (const auto& [id, label] : bars) {
    auto* bar = new cp::PercentBar(box);
    bar->setObjectName(Id(id));
    // QProgressBar ignores a value outside its range, so a SetBar call with 101 would leave the
    // bar where it was.
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    m_bars[id] = bar;
    grid->addWidget(new QLabel(QString::fromLatin1(label), box), row, 0);
    grid->addWidget(bar, row++, 1);
  }
  grid->setColumnStretch(1, 1);
  return box;
}

QWidget* MainWindow::MakeButtons() {
  auto* row = new QWidget(this);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  const std::pair<int, std::u16string_view> buttons[] = {{ID_ADD_DEVICE, u"&Configure..."},
                                                         {ID_REMOVE_DEVICE, u"&Remove"},
                                                         {ID_BUILD_BUTTON, TEXT_BUILD_CACHE_NOW_BUTTON}};
  layout->addStretch(1);
  for (const auto& [id, text] : buttons) {
    auto* button = new QPushButton(ui::ToQString(text), row);
    button->setObjectName(Id(id));
    button->setAutoDefault(false);
    m_buttons[id] = button;
    // A structured binding is copied under its own name because C++17 does not let a lambda
    // capture it directly. The ids match those of menu items, so both routes reach the same
    // command.
    connect(button, &QPushButton::clicked, this, [this, id = id] { m_presenter->OnCommand(id); });
    layout->addWidget(button);
  }
  m_buttons[ID_BUILD_BUTTON]->setEnabled(false);
  return row;
}

// Polling begins after OnInitDialog, so the first instance check meets an initialised presenter.
void MainWindow::Start() {
  m_presenter->OnInitDialog();
  m_instanceTimer->start(INSTANCE_POLL_MS);
}

int MainWindow::Run(bool startHidden) {
  QEventLoop loop;
  m_loop = &loop;
  Start();
  // CloseMainWindow may run inside Start, before the loop does. QEventLoop forgets an exit
  // requested before exec, so the stored code has to be tested here or the loop would never end.
  if (m_exitCode) return *m_exitCode;  // the set-up ended the window
  if (!startHidden) ShowCentred();
  const int code = loop.exec();
  // The loop is a local, so a later CloseMainWindow must not find a pointer to it.
  m_loop = nullptr;
  return code;
}

// The search covers nested menus but starts at the menu bar, so items of the tray menu and the
// device menu, which belong to the window, are not found.
QAction* MainWindow::MenuAction(int id) const { return m_menuBar->findChild<QAction*>(Id(id)); }

void MainWindow::SetStatusText(std::u16string_view text, bool error) {
  m_status->setText(ui::ToQString(text));
  // An empty style sheet brings back the default colour after an error.
  m_status->setStyleSheet(error ? QStringLiteral("color: rgb(170, 0, 0);") : QString());
}

void MainWindow::SetBar(int id, int percent) {
  if (auto it = m_bars.find(id); it != m_bars.end()) it->second->setValue(percent);
}

// Timers are created on first use and then reused by id. Starting a running one restarts its
// interval, and 0 ms stops it.
void MainWindow::SetTimer(int id, UINT ms) {
  QTimer*& timer = m_timers[id];
  if (!timer) {
    timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [this, id] { m_presenter->OnTimer(id); });
  }
  if (ms == 0)
    timer->stop();
  else
    timer->start(static_cast<int>(ms));
}

// Updates each menu bar item of that id. An empty text keeps the present label, and an item made
// without a check mark ignores the checked state.
void MainWindow::SetMenuItem(int id, const MenuItemState& state) {
  for (QAction* action : m_menuBar->findChildren<QAction*>(Id(id))) {
    action->setEnabled(state.enabled);
    if (action->isCheckable()) action->setChecked(state.checked);
    if (!state.text.empty()) action->setText(ui::ToQString(state.text));
  }
}

// The text comes back with its "&" mnemonic mark. An unknown id gives an empty string, and
// SetButtonText ignores one.
std::u16string MainWindow::ButtonText(int id) {
  auto it = m_buttons.find(id);
  return it == m_buttons.end() ? std::u16string() : ui::FromQString(it->second->text());
}

void MainWindow::SetButtonText(int id, std::u16string_view text) {
  if (auto it = m_buttons.find(id); it != m_buttons.end()) it->second->setText(ui::ToQString(text));
}

void MainWindow::SetLanguageItems(const std::vector<std::pair<int, std::u16string>>& items, int checkedId) {
  const QList<QAction*> actions = m_languageMenu->actions();
  // Deleting an action also takes it out of the menu, so the loop walks a list fetched beforehand.
  // With three items, those at 1 and 2 go and the built-in language at 0 stays.
  for (qsizetype i = 1; i < actions.size(); ++i) delete actions[i];
  for (const auto& [id, name] : items) AddCommand(m_languageMenu, id, ui::ToQString(name))->setCheckable(true);
  // Fetched anew to include the items just added. One pass over all of them clears the old mark as
  // it sets the new one.
  for (QAction* action : m_languageMenu->actions()) action->setChecked(action->objectName() == Id(checkedId));
}

void MainWindow::ShowDeviceMenu(const DeviceMenuState& state) {
  // popup returns while the menu is still open, so the menu must outlive this call. It is kept
  // until the next one is asked for; on the first call the pointer is null and the delete does
  // nothing.
  delete m_deviceMenu;
  m_deviceMenu = new QMenu(this);
  m_deviceMenu->setObjectName(QStringLiteral("202"));
  AddCommand(m_deviceMenu, ID_ENABLE_VOLUME, QStringLiteral("&Enable"))->setEnabled(state.enableEnabled);
  AddCommand(m_deviceMenu, ID_DISABLE_VOLUME, QStringLiteral("&Disable"))->setEnabled(state.disableEnabled);
  m_deviceMenu->addSeparator();
  AddCommand(m_deviceMenu, ID_EJECT_DEVICE, QStringLiteral("E&ject"))->setEnabled(state.ejectEnabled);
  m_deviceMenu->popup(QCursor::pos());
}

// Asks for the modifiers held at this moment rather than those of the last event handled. Keys
// other than Alt and Ctrl are reported as not held.
bool MainWindow::KeyHeld(WORD virtualKey) {
  const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
  if (virtualKey == VK_MENU) return held.testFlag(Qt::AltModifier);
  if (virtualKey == VK_CONTROL) return held.testFlag(Qt::ControlModifier);
  return false;
}

void MainWindow::ShowCentred() {
  show();
  CentreOverParent(*this);
  raise();
  activateWindow();
}

void MainWindow::HideToTray() { hide(); }

void MainWindow::Minimize() { showMinimized(); }

void MainWindow::OpenFromTray() {
  if (isHidden())
    ShowCentred();
  else if (isMinimized())
    showNormal();
  else
    raise();
  // Progress windows of this window that the user hid come back with it.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    // Untitled top-level widgets, such as popup menus, are left hidden.
    if (top == this || !top->isHidden() || top->windowTitle().isEmpty()) continue;
    // Walks up the owners, so a window opened from another dialog of this window counts too.
    for (QWidget* owner = top->parentWidget(); owner; owner = owner->parentWidget()) {
      if (owner == this) {
        top->show();
        break;
      }
    }
  }
}

void MainWindow::CloseMainWindow(int code) {
  // Stored before the loop is told, because Run reads it when no loop is running yet. The timers
  // are stopped so that they no longer call the presenter.
  m_exitCode = code;
  m_instanceTimer->stop();
  for (auto& [id, timer] : m_timers) timer->stop();
  hide();
  if (m_loop) m_loop->exit(code);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps Qt from closing the window; the presenter decides what happens to it.
  event->ignore();
  m_presenter->OnCommand(ID_MINIMIZE_TO_TRAY);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) return m_presenter->OnCommand(ID_MINIMIZE_TO_TRAY);
  QWidget::keyPressEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  // Key events also pass through objects that are not widgets, such as the native window object.
  // The cast gives null for those, and they are skipped.
  auto* receiver = qobject_cast<QWidget*>(watched);
  if (event->type() == QEvent::KeyRelease && receiver) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_F1 && !key->isAutoRepeat()) {
      // The application's filter sees a key event again at every parent it travels up to: once per release.
      const bool travelling =
          event == m_helpKeyEvent && m_helpKeyReceiver && receiver == m_helpKeyReceiver->parentWidget();
      // Both are remembered at each step so that the next parent is compared with the widget just
      // below it. For a list in a group box, the list calls for help, and the group box sees the
      // same event from its own child and stays quiet. The address alone would not do, as a later
      // event can reuse it.
      m_helpKeyEvent = event;
      m_helpKeyReceiver = receiver;
      if (!travelling) m_presenter->OnHelpKey();
    }
  }
  return QWidget::eventFilter(watched, event);
}

void MainWindow::ShowAbout() {
  // The command is also in the tray menu, so another window may be active, or none. Without one
  // the main window is the parent.
  QWidget* active = QApplication::activeWindow();
  RunAboutDialog(active ? active : this);
}

void MainWindow::ShowExcludeList() { RunExcludeListDialog(this); }

void MainWindow::ShowApplicationsPriority() { RunProgramListDialog(this); }

void MainWindow::CheckForUpdates() { CheckForUpdatesFromMenu(this); }

void MainWindow::StartAutoUpdateCheck() { m_autoUpdate->StartUpdateCheckThread(); }

// The qualifier is needed because the member of the same name hides the free function. The wizard
// gets no parent window here.
void MainWindow::RunConfigurationWizard() { zv::RunConfigurationWizard(nullptr); }

}  // namespace zv
