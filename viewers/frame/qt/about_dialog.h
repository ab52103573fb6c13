// The about box (dialog 100): the program's title and a second line beside the program's icon, and "OK".
#pragma once

#include "viewers/frame/frame_view.h"

#include <QDialog>

namespace zv::viewers {

class AboutDialog final : public QDialog {
  Q_OBJECT

 public:
  AboutDialog(const AboutText& text, QWidget* parent);
  // Escape and the close button end it with the cancel button's identifier.
  void reject() override;
};

}  // namespace zv::viewers
