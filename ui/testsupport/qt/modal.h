// Answering a modal dialog that the code under test is about to run: the answer runs from the event loop of
// the dialog's exec() once the dialog is up.
#pragma once

#include <functional>

class QWidget;

namespace zvtest {

// Calls `answer` with the active modal widget as soon as there is one, looking every 10 ms for at most
// 10 s (then the test fails and the widgets that are up are closed).
void AnswerNextModal(std::function<void(QWidget& modal)> answer);

}  // namespace zvtest
