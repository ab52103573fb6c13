// A statistics bar whose tooltip is its position in percent.
#pragma once

#include <QProgressBar>

namespace zv::cp {

class PercentBar : public QProgressBar {
 public:
  using QProgressBar::QProgressBar;
  QString ToolTipText() const;

 protected:
  bool event(QEvent* event) override;
};

}  // namespace zv::cp
