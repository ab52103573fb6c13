/*
 * Paints a slider whose groove is replaced by a colour gradient. The stops stay in the order they
 * were added, and each change asks for a repaint. The channel is drawn before the style's thumb
 * and ticks, which would otherwise be covered.
 */
#include "ui/qt/gradient_slider.h"

#include "ui/qt/qt_canvas.h"
#include "ui/qt/qt_geometry.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

namespace zv::ui {

CXSliderCtrl::CXSliderCtrl(QWidget* parent) : QSlider(Qt::Horizontal, parent), m_stops(DefaultColourStops()) {}

void CXSliderCtrl::ClearStops() {
  m_stops.clear();
  update();
}

void CXSliderCtrl::AddStop(Colour colour, int percent) {
  m_stops.push_back({colour, percent});
  update();
}

// Asks the style where the groove lies, so the gradient follows the widget's present size and
// style.
Rect CXSliderCtrl::ChannelRect() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
  // Qualified because the plain name would find this member instead of the free function.
  return zv::ui::ChannelRect(FromQRect(groove));
}

void CXSliderCtrl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QtCanvas canvas(painter, font());
  DrawChannel(canvas, ChannelRect(), m_stops);

  // The gradient stands for the groove: the style paints only the ticks and the thumb.
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.subControls = QStyle::SC_SliderHandle;
  if (tickPosition() != NoTicks) option.subControls |= QStyle::SC_SliderTickmarks;
  style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}

}  // namespace zv::ui
