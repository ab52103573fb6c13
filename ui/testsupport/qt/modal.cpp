/*
 * Looks for the modal widget from single-shot timers, so each look runs in whichever event loop is
 * current, including the one inside the dialog's exec().
 */
#include "ui/testsupport/qt/modal.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace zvtest {

namespace {

constexpr int kPollMs = 10;
constexpr int kMaxPolls = 1000;

// Each pending timer holds a share of the answer, which keeps it alive after AnswerNextModal has
// returned.
void Poll(std::shared_ptr<std::function<void(QWidget&)>> answer, int pollsLeft) {
  if (QWidget* modal = QApplication::activeModalWidget()) {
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
