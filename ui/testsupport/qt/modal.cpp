#include "ui/testsupport/qt/modal.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace zvtest {

namespace {

constexpr int kPollMs = 10;
constexpr int kMaxPolls = 1000;
constexpr int kMaxModalsToClose = 16;

// Closes every modal widget that is up, innermost first, so each exec() returns.
void CloseModals() {
  for (int i = 0; i < kMaxModalsToClose; ++i) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    modal->close();
  }
}

// Fails the test when the answered dialog is still up after the time allowed, and closes it, so a wrong
// answer (say, one the dialog refuses with a box of its own) ends the test instead of hanging it.
void Watch(QPointer<QWidget> answered, int pollsLeft) {
  if (!answered || !answered->isVisible()) return;
  if (pollsLeft == 0) {
    ADD_FAILURE() << "the dialog stayed up after it was answered";
    CloseModals();
    return;
  }
  QTimer::singleShot(kPollMs, [answered, pollsLeft] { Watch(answered, pollsLeft - 1); });
}

void Poll(std::shared_ptr<std::function<void(QWidget&)>> answer, int pollsLeft) {
  if (QWidget* modal = QApplication::activeModalWidget()) {
    // Watched from before the answer: the answer itself may run a nested dialog.
    Watch(QPointer<QWidget>(modal), kMaxPolls);
    (*answer)(*modal);
    return;
  }
  if (pollsLeft == 0) {
    ADD_FAILURE() << "no modal dialog came up";
    QApplication::closeAllWindows();
    return;
  }
  QTimer::singleShot(kPollMs, [answer, pollsLeft] { Poll(answer, pollsLeft - 1); });
}

}  // namespace

void AnswerNextModal(std::function<void(QWidget& modal)> answer) {
  auto shared = std::make_shared<std::function<void(QWidget&)>>(std::move(answer));
  QTimer::singleShot(0, [shared] { Poll(shared, kMaxPolls); });
}

}  // namespace zvtest
