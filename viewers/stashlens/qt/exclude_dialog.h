// The exclude dialog (201): the offered rule in an edit control (1000), all of it selected, OK (1) and
// Cancel (2).
#pragma once

#include "viewers/stashlens/stashlens_view.h"

#include <QDialog>

class QLineEdit;

namespace zv {

class ExcludeDialog final : public QDialog {
  Q_OBJECT

 public:
  ExcludeDialog(const std::u16string& rule, QWidget* parent);
  // The edit's text, at most 259 characters.
  std::u16string Rule() const;

 private:
  QLineEdit* m_edit;
};

// Shows the dialog over its owner.
class QtExcludeDialogs final : public ExcludeDialogPort {
 public:
  explicit QtExcludeDialogs(QWidget* owner) : m_owner(owner) {}
  std::optional<std::u16string> EditRule(const std::u16string& rule) override;

 private:
  QWidget* m_owner;
};

}  // namespace zv
