/*
 * Shows the modal dialog in which a program start is prepared, timed and possibly aborted. Run
 * starts a thread for the worker and keeps an event loop going on the window's thread until the
 * worker has finished. The worker reports through the private LaunchView side, where each call is
 * posted to the window's thread, while the button, Esc and the close button call the worker's
 * Abort directly. The last post ends the dialog, and Run joins the thread before it returns, so
 * the run time is settled by then.
 */
#include "speedcheck/launch/qt/timed_launch_window.h"

#include "controlpanel/qt/centre_window.h"
#include "speedcheck/launch/host_launch_machine.h"
#include "speedcheck/launch/timed_launch_worker.h"
#include "platform/win32/process_api.h"
#include "ui/qt/qt_message_box.h"
#include "ui/qt/qt_text.h"
#include "ui/qt/qt_ui_thread.h"
#include "ui/resource_string.h"

#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <thread>

namespace zv::measure {
namespace {

// The object names are these control numbers in decimal, and the tests find the controls by them:
// the status label is "1017", the button "2".
constexpr int IDC_LAUNCH_STATUS = 1017;
constexpr int IDC_LAUNCH_PROGRESS = 1004;
constexpr int IDCANCEL = 2;

class SystemClock final : public LaunchClock {
 public:
  DWORD Tick() override { return GetTickCount(); }
  void Sleep(DWORD ms) override { ::Sleep(ms); }
};

// Dialog 104: the worker prepares the machine and times the start; the window shows its status and
// progress and offers "Abort". It ends when the worker is done, never before.
class TimedLaunchWindow final : public QDialog, public TimedLaunchDialog, private LaunchView {
 public:
  // `parts` keeps the machine and the clock alive when the window owns them.
  TimedLaunchWindow(QWidget* parent, LaunchMachine& machine, LaunchClock& clock, std::shared_ptr<void> parts)
      : QDialog(parent),
        m_status(new QLabel(this)),
        m_progress(new QProgressBar(this)),
        m_parts(std::move(parts)),
        m_worker(TimedLaunchWorker::Ports{*this, machine, clock, [](UINT id) { return ui::ResourceString(id); }}) {
    setObjectName(QStringLiteral("104"));
    setWindowTitle(QStringLiteral("Speed check..."));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    auto* layout = new QVBoxLayout(this);
    m_status->setObjectName(QString::number(IDC_LAUNCH_STATUS));
    // The layout fixes the window to the size of its contents, so this minimum keeps a short
    // status from narrowing it.
    m_status->setMinimumWidth(380);
    layout->addWidget(m_status);
    m_progress->setObjectName(QString::number(IDC_LAUNCH_PROGRESS));
    m_progress->setRange(0, 100);
    m_progress->setTextVisible(false);
    layout->addWidget(m_progress);
    auto* note = new QLabel(QStringLiteral("Do not open or close any applications. Please wait...\n"
                                           "Click the 'Abort' button to stop the speed check process."),
                            this);
    layout->addWidget(note);
    auto* abort = new QPushButton(QStringLiteral("Abort"), this);
    abort->setObjectName(QString::number(IDCANCEL));
    layout->addWidget(abort, 0, Qt::AlignHCenter);
    connect(abort, &QPushButton::clicked, this, [this] { m_worker.Abort(); });
    layout->setSizeConstraint(QLayout::SetFixedSize);
  }

  ~TimedLaunchWindow() override {
    // Run joins the thread itself; this covers a Run left early, since destroying a std::thread
    // that is still joinable ends the program.
    if (m_thread.joinable()) m_thread.join();
  }

  void SetApplicationPath(std::u16string path) override { m_path = std::move(path); }
  void SetTitle(std::u16string title) override { m_title = std::move(title); }
  DWORD RunTime() const override { return m_worker.RunTime(); }
  bool Aborted() const override { return m_worker.Aborted(); }

  void Run() override {
    m_ended = false;
    adjustSize();
    CentreOverParent(*this);
    setWindowModality(Qt::ApplicationModal);
    show();
    m_thread = std::thread([this] {
      m_worker.Run(m_title, m_path);
      // Posted after the worker's Run has returned, so the window stays up for the whole run.
      // m_ended is set before done, which emits finished and quits the loop in Run.
      m_poster.Post([this] {
        m_ended = true;
        done(1);
      });
    });
    QEventLoop loop;
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    // A quit that comes before exec is lost and the loop would wait for ever, so the flag catches
    // an end already handled.
    if (!m_ended) loop.exec();
    m_thread.join();
    hide();
  }

 protected:
  // Esc and the window's close button do what "Abort" does; the worker ends the dialog.
  void reject() override { m_worker.Abort(); }
  void closeEvent(QCloseEvent* event) override {
    m_worker.Abort();
    event->ignore();
  }

 private:
  void SetStatus(std::u16string text) override {
    m_poster.Post([this, text = std::move(text)] { m_status->setText(ui::ToQString(text)); });
  }
  void SetProgress(int percent) override {
    m_poster.Post([this, percent] { m_progress->setValue(percent); });
  }
  void ShowStartFailure(std::u16string text) override {
    m_poster.Post([this, text = std::move(text)] {
      ui::QtMessageBox(this).ShowMessage({text, u"", ui::MessageIcon::Error, ui::MessageButtons::Ok});
    });
  }

  QLabel* m_status;
  QProgressBar* m_progress;
  ui::QtUiThreadPoster m_poster;
  // Declared before the worker so that it is destroyed after it: the worker works on the machine
  // and clock kept here.
  std::shared_ptr<void> m_parts;
  TimedLaunchWorker m_worker;
  std::thread m_thread;
  std::u16string m_path;
  std::u16string m_title;
  bool m_ended = false;
};

}  // namespace

std::unique_ptr<TimedLaunchDialog> MakeTimedLaunchDialog(QWidget* parent) {
  struct HostParts {
    HostLaunchMachine machine{AllocatorBesideProgram()};
    SystemClock clock;
  };
  // The window gets references to both parts and, as a shared_ptr<void>, the ownership that keeps
  // them valid; that pointer still deletes them as HostParts.
  auto parts = std::make_shared<HostParts>();
  return std::make_unique<TimedLaunchWindow>(parent, parts->machine, parts->clock, parts);
}

std::unique_ptr<TimedLaunchDialog> MakeTimedLaunchDialog(QWidget* parent, LaunchMachine& machine, LaunchClock& clock) {
  return std::make_unique<TimedLaunchWindow>(parent, machine, clock, nullptr);
}

}  // namespace zv::measure
