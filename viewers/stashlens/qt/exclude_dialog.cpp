/*
 * Lets the user edit an offered exclude rule in a modal dialog and returns the text only on OK.
 * The button handlers end the dialog with their control ids, which EditRule reads as the result of
 * exec.
 */
#include "viewers/stashlens/qt/exclude_dialog.h"

#include "ui/qt/qt_text.h"
#include "ui/resource_string.h"
#include "viewers/stashlens/stashlens_ids.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zv {

namespace {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int kMaxRuleChars = 259;

}  // namespace

ExcludeDialog::ExcludeDialog(const std::u16string& rule, QWidget* parent)
    : QDialog(parent), m_edit(new QLineEdit(this)) {
  // Object names are the numeric resource ids as text, so controls can be found by id, for
  // instance "1" for OK.
  setObjectName(QString::number(IDS_EXCLUDE_TITLE));
  setWindowTitle(ui::ToQString(ui::ResourceString(IDS_EXCLUDE_TITLE)));
  m_edit->setObjectName(QString::number(IDC_EXCLUDE_RULE));
  // The limit comes before the text, so an offered rule that is too long is cut to it as well.
  m_edit->setMaxLength(kMaxRuleChars);
  m_edit->setMinimumWidth(320);
  m_edit->setText(ui::ToQString(rule));
  m_edit->selectAll();
  auto* ok = new QPushButton(ui::ToQString(ui::ResourceString(IDS_EXCLUDE_OK)), this);
  ok->setObjectName(QString::number(IDOK));
  ok->setDefault(true);
  auto* cancel = new QPushButton(ui::ToQString(ui::ResourceString(IDS_EXCLUDE_CANCEL)), this);
  cancel->setObjectName(QString::number(IDCANCEL));
  connect(ok, &QPushButton::clicked, this, [this] { done(IDOK); });
  connect(cancel, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_edit);
  layout->addLayout(buttons);
  // Ties the dialog's size to the layout's size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  m_edit->setFocus();
}

std::u16string ExcludeDialog::Rule() const { return ui::FromQString(m_edit->text()); }

std::optional<std::u16string> QtExcludeDialogs::EditRule(const std::u16string& rule) {
  ExcludeDialog dialog(rule, m_owner);
  // Cancel ends with 2, while Escape or closing the window ends with Qt's own 0; both count as no
  // answer. An edit cleared before OK still returns a value, the empty string.
  if (dialog.exec() != IDOK) return std::nullopt;
  return dialog.Rule();
}

}  // namespace zv
