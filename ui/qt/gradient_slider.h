// CXSliderCtrl: a horizontal slider whose channel is a colour gradient through the owner's stops; the style
// draws the thumb and the tick marks over it as on any slider.
#pragma once

#include "ui/gradient_channel.h"

#include <QSlider>

#include <vector>

namespace zv::ui {

class CXSliderCtrl : public QSlider {
 public:
  // Starts with the default stops.
  explicit CXSliderCtrl(QWidget* parent = nullptr);

  // Owners clear the stops and append their own whenever the meaning of the slider changes.
  void ClearStops();
  void AddStop(Colour colour, int percent);
  const std::vector<ColourStop>& Stops() const { return m_stops; }

  // Where the channel is painted, in the widget's coordinates.
  Rect ChannelRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<ColourStop> m_stops;
};

}  // namespace zv::ui
