/*
 * Lays out the about box from the texts it is given and ends it with numeric button identifiers as
 * the dialog result.
 */
#include "viewers/frame/qt/about_dialog.h"

#include "ui/qt/qt_text.h"
#include "viewers/frame/frame_ids.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace zv::viewers {

namespace {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

}  // namespace

AboutDialog::AboutDialog(const AboutText& text, QWidget* parent) : QDialog(parent) {
  // Identifiers serve as object names, so the dialog can be found as "100" and its button as "1".
  setObjectName(QString::number(IDD_ABOUTBOX));
  setWindowTitle(ui::ToQString(text.caption));
  auto* layout = new QGridLayout(this);
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
  layout->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  layout->addWidget(new QLabel(ui::ToQString(text.title), this), 0, 1);
  layout->addWidget(new QLabel(ui::ToQString(text.line), this), 1, 1);
  auto* ok = new QPushButton(ui::ToQString(text.ok), this);
  ok->setObjectName(QString::number(IDOK));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, [this] { done(IDOK); });
  layout->addWidget(ok, 0, 2, Qt::AlignTop);
  // The dialog keeps the size its layout asks for, and the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The result is 2, while QDialog::Rejected is 0, so a caller cannot detect a cancel by testing for
// zero.
void AboutDialog::reject() { done(IDCANCEL); }

}  // namespace zv::viewers
