// A text of a dialog that opens a help topic when clicked: blue and underlined in the dialog's font, the hand
// cursor over it. Its objectName is the control id the dialog gives it. It takes no keyboard focus, as the
// dialog's other static texts.
#pragma once

#include "ui/hyperlink.h"

#include <QLabel>

namespace zv::ui {

class HyperlinkLabel : public QLabel {
 public:
  HyperlinkLabel(const QString& text, std::u16string topic, HelpOpener& opener, QWidget* parent = nullptr);

  void SetTopic(std::u16string topic) { m_link.SetTopic(std::move(topic)); }
  const Hyperlink& Link() const { return m_link; }

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  Hyperlink m_link;
};

}  // namespace zv::ui
