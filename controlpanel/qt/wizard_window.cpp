/*
 * Builds the wizard's pages and carries calls both ways: button clicks go to the sheet or to a
 * page's presenter, and these act on the widgets through the view interfaces the window
 * implements. The four presenters share one settings object, which is how a choice on one page
 * reaches the next. Controls are named by their id, so that presenters can address check boxes by
 * number. RunConfigurationWizard puts the real devices, help and finish actions behind the window
 * and runs it modally.
 */
#include "controlpanel/qt/wizard_window.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "controlpanel/cache_build_request.h"
#include "controlpanel/qt/alloc_dlg_window.h"
#include "controlpanel/device_images.h"
#include "controlpanel/qt/device_images.h"
#include "controlpanel/wizard_strings.h"
#include "platform/host/volume_disks.h"
#include "ui/qt/html_list_ctrl.h"
#include "ui/qt/hyperlink_label.h"
#include "ui/qt/qt_text.h"
#include "ui/resource_string.h"

namespace zv {

namespace {

constexpr int LIST_IMAGE_SIZE = 48;
constexpr DWORD LIST_STYLE = ui::HTMLLIST_CHECKBOXES | ui::HTMLLIST_SEPARATORS | ui::HTMLLIST_IMAGES;

// Indexed by page number, so the order must be that of the presenters given to m_sheet and of the
// pages added to m_stack.
constexpr std::u16string_view PAGE_CAPTIONS[] = {TEXT_WIZ_WELCOME_CAPTION, TEXT_WIZ_PROGRESS_CAPTION,
                                                 TEXT_WIZ_DETECTED_CAPTION, TEXT_WIZ_RESULT_CAPTION};

std::u16string LoadText(unsigned id) { return ui::ResourceString(id); }

// An id of 0 leaves the label unnamed, for text that nobody looks up.
QLabel* Text(std::u16string_view text, QWidget* parent, int id = 0) {
  auto* label = new QLabel(ui::ToQString(text), parent);
  label->setWordWrap(true);
  if (id) label->setObjectName(QString::number(id));
  return label;
}

// The object name is what SetChecked and IsChecked search for; a box without it would be out of
// the presenters' reach.
QCheckBox* CheckBox(std::u16string_view text, int id, QWidget* parent) {
  auto* box = new QCheckBox(ui::ToQString(text), parent);
  box->setObjectName(QString::number(id));
  return box;
}

QPushButton* Button(const QString& text, int id, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(QString::number(id));
  return button;
}

}  // namespace

// Members are initialised in the order the class declares them, so the poster, the message box and
// the settings exist before the presenters that receive them. The presenters take this window as
// their view while its pages are still unbuilt; they are therefore initialised only at the end of
// the body.
WizardWindow::WizardWindow(QWidget* parent, DetectionMachine& machine, WizardFinishPorts finish,
                           ui::HelpOpener& help)
    : QDialog(parent),
      m_messages(this),
      m_stack(new QStackedWidget(this)),
      m_back(Button(QStringLiteral("< &Back"), IDC_WIZARD_BACK, this)),
      m_next(Button(QStringLiteral("&Next >"), IDC_WIZARD_NEXT, this)),
      m_finish(Button(QStringLiteral("Finish"), IDC_WIZARD_FINISH, this)),
      m_welcome(m_settings, *this, *this),
      m_progress(m_settings, {*this, *this, m_messages, m_poster, machine, LoadText}),
      m_detected(m_settings, *this, *this, LoadText),
      m_result(m_settings, *this, *this, std::move(finish)),
      m_sheet(*this, {&m_welcome, &m_progress, &m_detected, &m_result}) {
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // The order of adding gives each page the index that ShowPage uses.
  m_stack->addWidget(MakeWelcomePage(help));
  m_stack->addWidget(MakeProgressPage());
  m_stack->addWidget(MakeDetectedPage());
  m_stack->addWidget(MakeResultPage());

  auto* cancel = Button(QStringLiteral("Cancel"), IDC_WIZARD_CANCEL, this);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  for (QPushButton* button : {m_back, m_next, m_finish, cancel}) buttons->addWidget(button);
  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_stack, 1);
  layout->addWidget(line);
  layout->addLayout(buttons);
  m_finish->hide();
  resize(560, 440);

  connect(m_back, &QPushButton::clicked, this, [this] { m_sheet.OnBack(); });
  connect(m_next, &QPushButton::clicked, this, [this] { m_sheet.OnNext(); });
  connect(m_finish, &QPushButton::clicked, this, [this] { m_sheet.OnFinish(); });
  // Goes through the override of reject, like Escape and the close box, so that the sheet hears of
  // every cancel.
  connect(cancel, &QPushButton::clicked, this, [this] { reject(); });

  // Comes after all pages are built, since from here on the presenters may call the view and reach
  // the check boxes, the list and the log.
  m_welcome.OnInitDialog();
  m_progress.OnInitDialog();
  m_detected.OnInitDialog();
  m_result.OnInitDialog();
}

// Left to the base class, the list would be destroyed only after this class's members. Deleting it
// here also takes it out of its parent page, so it is not deleted twice.
WizardWindow::~WizardWindow() { delete m_list; }  // before the images it shows and the owner it tells

QWidget* WizardWindow::MakeWelcomePage(ui::HelpOpener& help) {
  auto* page = new QWidget(m_stack);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(Text(TEXT_WIZ_WELCOME_INTRO, page));
  layout->addWidget(Text(TEXT_WIZ_WELCOME_CONNECT, page));
  layout->addSpacing(8);
  layout->addWidget(CheckBox(TEXT_WIZ_HIDDEN_MEMORY, IDC_WIZ_HIDDEN_MEMORY, page));
  layout->addWidget(Text(TEXT_WIZ_UNMANAGED_TEXT, page, IDC_WIZ_UNMANAGED_TEXT));
  auto* link = new ui::HyperlinkLabel(ui::ToQString(TEXT_WIZ_UNMANAGED_LINK), std::u16string(UNMANAGED_RAM_TOPIC),
                                      help, page);
  link->setObjectName(QString::number(IDC_WIZ_UNMANAGED_LINK));
  layout->addWidget(link, 0, Qt::AlignLeft);
  layout->addStretch(1);
  layout->addWidget(Text(TEXT_WIZ_TO_CONTINUE, page));
  return page;
}

QWidget* WizardWindow::MakeProgressPage() {
  auto* page = new QWidget(m_stack);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(Text(TEXT_WIZ_PROGRESS_INTRO, page));
  m_progressBar = new QProgressBar(page);
  m_progressBar->setObjectName(QString::number(IDC_WIZ_PROGRESS));
  layout->addWidget(m_progressBar);
  m_log = new QPlainTextEdit(page);
  m_log->setObjectName(QString::number(IDC_WIZ_LOG));
  m_log->setReadOnly(true);
  m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(m_log, 1);
  return page;
}

QWidget* WizardWindow::MakeDetectedPage() {
  auto* page = new QWidget(m_stack);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(Text(TEXT_WIZ_DETECTED_INTRO, page));
  // Added in ascending order from 0, so that the image number passed to AddEntry is also the place
  // in the list.
  for (int image = 0; image <= IMAGE_PROGRAM; ++image) m_images.Add(cp::DeviceImage(image, LIST_IMAGE_SIZE));
  // The window is passed as the owner, so changes of a tick arrive in OnHtmlListNotify.
  m_list = new ui::CHTMLListCtrl(IDC_WIZ_DEVICES, this, page);
  m_list->SetStyle(LIST_STYLE);
  m_list->SetImageList(&m_images);
  layout->addWidget(m_list, 1);
  m_restore = Button(ui::ToQString(TEXT_WIZ_RESTORE), IDC_WIZ_RESTORE, page);
  connect(m_restore, &QPushButton::clicked, this, [this] { m_detected.OnRestoreClicked(); });
  layout->addWidget(m_restore, 0, Qt::AlignRight);
  return page;
}

QWidget* WizardWindow::MakeResultPage() {
  auto* page = new QWidget(m_stack);
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(Text(TEXT_WIZ_RESULT_READY, page));
  layout->addWidget(Text(TEXT_WIZ_RESULT_NOTE, page));
  layout->addWidget(Text(TEXT_WIZ_BACKGROUND, page, IDC_WIZ_BACKGROUND_TEXT));
  layout->addSpacing(8);
  layout->addWidget(CheckBox(TEXT_WIZ_BUILD_NOW, IDC_WIZ_BUILD_NOW, page));
  layout->addWidget(CheckBox(TEXT_WIZ_ENCRYPT, IDC_WIZ_ENCRYPT, page));
  layout->addStretch(1);
  return page;
}

// The first page is set up before the dialog appears. The value returned is the one the sheet
// passed to End.
int WizardWindow::Run() {
  Begin();
  return exec();
}

void WizardWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (m_centred) return;
  m_centred = true;  // later showings keep the place the user gave it
  // Centred over the parent, or on the free area of the screen when there is none.
  const QRect area = parentWidget() ? parentWidget()->frameGeometry() : screen()->availableGeometry();
  move(area.center() - rect().center());
}

// QDialog's own reject is not called, so the dialog does not close by itself: the sheet decides
// and closes it through End.
void WizardWindow::reject() { m_sheet.OnCancel(); }

// Takes a set of flags. Finish and Next replace each other: with WIZARD_BACK and WIZARD_FINISH,
// Back is enabled, Next is hidden, and Finish is shown and becomes the default button, so that
// Enter follows the visible one.
void WizardWindow::SetWizardButtons(unsigned buttons) {
  m_back->setEnabled(buttons & WIZARD_BACK);
  const bool finish = buttons & WIZARD_FINISH;
  m_next->setVisible(!finish);
  m_finish->setVisible(finish);
  m_next->setEnabled(buttons & WIZARD_NEXT);
  (finish ? m_finish : m_next)->setDefault(true);
}

// The index must be below the number of captions, as it is used for the lookup without a check.
void WizardWindow::ShowPage(std::size_t index) {
  m_stack->setCurrentIndex(static_cast<int>(index));
  setWindowTitle(ui::ToQString(PAGE_CAPTIONS[index]));
}

// Calls done rather than reject, which would lead back to the sheet.
void WizardWindow::End(int result) { done(result); }

void WizardWindow::SetProgressRange(int low, int high) { m_progressBar->setRange(low, high); }

void WizardWindow::SetProgress(int position) { m_progressBar->setValue(position); }

void WizardWindow::ClearLog() { m_log->clear(); }

void WizardWindow::AppendLog(const std::u16string& text) {
  // Text is inserted at the cursor, which the user may have moved by clicking into the log.
  // insertPlainText adds no line break, unlike appendPlainText, so one line can be built from
  // several pieces.
  m_log->moveCursor(QTextCursor::End);
  m_log->insertPlainText(ui::ToQString(text));
  m_log->verticalScrollBar()->setValue(m_log->verticalScrollBar()->maximum());
}

void WizardWindow::ClearEntries() { m_list->DeleteAllItems(); }

void WizardWindow::AddEntry(const std::u16string& markup, int image, bool checked) {
  // The box is set through the index InsertItem returns, so no count of entries is kept here.
  m_list->SetCheck(m_list->InsertItem(markup, image), checked);
}

bool WizardWindow::IsEntryChecked(int index) { return m_list->GetCheck(index); }

void WizardWindow::SetEntryChecked(int index, bool checked) { m_list->SetCheck(index, checked); }

bool WizardWindow::OnHtmlListNotify(const ui::HtmlListNotify& notify) {
  // Only a changed tick matters to the page, which then looks at the ticks again; other
  // notifications are ignored.
  if (notify.code == ui::HTMLLIST_CHECKCHANGED) m_detected.OnCheckChanged();
  return false;
}

void WizardWindow::EnableRestore(bool enable) { m_restore->setEnabled(enable); }

void WizardWindow::SetChecked(int id, bool checked) {
  // The search goes through all pages, shown or not. An id without a check box is ignored here and
  // reads as unchecked in IsChecked.
  if (auto* box = findChild<QCheckBox*>(QString::number(id))) box->setChecked(checked);
}

bool WizardWindow::IsChecked(int id) {
  auto* box = findChild<QCheckBox*>(QString::number(id));
  return box && box->isChecked();
}

int RunConfigurationWizard(QWidget* parent) {
  // Without a loadable volume map the wizard still runs, with an empty one. The disks, machine and
  // help are declared before the wizard because it keeps using them until it is destroyed.
  HostVolumeDisks disks(VolumeMap::Load().value_or(VolumeMap{}));
  SystemDetectionMachine machine(disks);
  ui::BrowserHelpOpener help;
  // The finish ports are needed to construct the wizard, yet the allocation dialog needs the
  // wizard as its parent. The lambda captures this pointer by reference and reads it only on
  // finishing, when it has long been set.
  WizardWindow* window = nullptr;
  WizardFinishPorts finish{[&disks] { return BuildDeviceList(disks); },
                           [&window](DeviceList wanted, DeviceList inForce) {
                             RunAllocationDialog(window, std::move(wanted), std::move(inForce));
                           },
                           [] { RequestCacheBuild(); }};
  WizardWindow wizard(parent, machine, std::move(finish), help);
  window = &wizard;
  return wizard.Run();
}

}  // namespace zv
