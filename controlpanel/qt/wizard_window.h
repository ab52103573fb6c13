// The configuration wizard's window: four pages one after another, with Back, Next, Finish and Cancel. It
// only draws and forwards input; the pages' presenters decide.
#pragma once

#include <memory>

#include <QDialog>

#include "controlpanel/conf_dev_ports.h"
#include "controlpanel/wizard_choice_pages.h"
#include "controlpanel/wizard_detected_page.h"
#include "controlpanel/wizard_progress_page.h"
#include "controlpanel/wizard_sheet.h"
#include "ui/help_opener.h"
#include "ui/html_list.h"
#include "ui/qt/qt_image_list.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/qt_ui_thread.h"

class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace zv {

namespace ui {
class CHTMLListCtrl;
}

// Control ids of the wizard's own buttons.
constexpr int IDC_WIZARD_BACK = 0x3023;
constexpr int IDC_WIZARD_NEXT = 0x3024;
constexpr int IDC_WIZARD_FINISH = 0x3025;
constexpr int IDC_WIZARD_CANCEL = 2;

class WizardWindow final : public QDialog,
                           public WizardSheetView,
                           public ProgressPageView,
                           public DetectedPageView,
                           public CheckBoxView,
                           public ui::HtmlListOwner {
  Q_OBJECT

 public:
  WizardWindow(QWidget* parent, DetectionMachine& machine, WizardFinishPorts finish, ui::HelpOpener& help);
  ~WizardWindow() override;

  // Shows the first page and returns when the wizard ended: 1 when the user finished, else 0.
  int Run();
  // The first page, without waiting for the end (tests show the window themselves).
  void Begin() { m_sheet.Start(); }
  const WizardSettings& Settings() const { return m_settings; }
  bool DetectionRunning() const { return m_progress.DetectionRunning(); }

  void SetWizardButtons(unsigned buttons) override;
  void ShowPage(std::size_t index) override;
  void End(int result) override;
  void SetProgressRange(int low, int high) override;
  void SetProgress(int position) override;
  void ClearLog() override;
  void AppendLog(const std::u16string& text) override;
  void ClearEntries() override;
  void AddEntry(const std::u16string& markup, int image, bool checked) override;
  bool IsEntryChecked(int index) override;
  void SetEntryChecked(int index, bool checked) override;
  void EnableRestore(bool enable) override;
  void SetChecked(int id, bool checked) override;
  bool IsChecked(int id) override;
  bool OnHtmlListNotify(const ui::HtmlListNotify& notify) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void reject() override;

 private:
  QWidget* MakeWelcomePage(ui::HelpOpener& help);
  QWidget* MakeProgressPage();
  QWidget* MakeDetectedPage();
  QWidget* MakeResultPage();

  ui::QtUiThreadPoster m_poster;  // before the pages: it outlives them
  ui::QtMessageBox m_messages;
  WizardSettings m_settings;
  QStackedWidget* m_stack;
  QProgressBar* m_progressBar = nullptr;
  QPlainTextEdit* m_log = nullptr;
  ui::QtImageList m_images;
  ui::CHTMLListCtrl* m_list = nullptr;
  QPushButton* m_restore = nullptr;
  QPushButton* m_back;
  QPushButton* m_next;
  QPushButton* m_finish;
  bool m_centred = false;
  CWizWelcomePage m_welcome;
  CWizProgressPage m_progress;
  CWizDetectedPage m_detected;
  CWizResultPage m_result;
  WizardSheet m_sheet;
};

// Runs the wizard modally over the parent on the machine itself: the driver's devices and measurements, the
// allocation dialog, the service's cache-now event. 1 when the user finished, else 0.
int RunConfigurationWizard(QWidget* parent);

// The device configuration dialog's autoconfiguration: the wizard over the dialog.
class QtDeviceConfigWizard final : public DeviceConfigWizard {
 public:
  explicit QtDeviceConfigWizard(QWidget* parent = nullptr) : m_parent(parent) {}
  int Run() override { return RunConfigurationWizard(m_parent) == 1 ? WIZARD_FINISHED : 0; }

 private:
  QWidget* m_parent;
};

}  // namespace zv
