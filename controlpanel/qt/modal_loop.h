// The event loop a dialog runs in while it is shown modal: QDialog::exec ends when the dialog hides, but these
// dialogs hide for a while (their "Hide" button, the wizard run from them) and go on.
#pragma once

class QDialog;

namespace zv {

// Runs events until the dialog finishes; returns at once when it has already ended.
void RunUntilFinished(QDialog& dialog, bool ended);

}  // namespace zv
