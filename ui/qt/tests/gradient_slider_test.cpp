#include "ui/qt/gradient_slider.h"

#include "ui/testsupport/qt/screenshot.h"

#include <QImage>
#include <QStyle>
#include <QStyleOptionSlider>

#include <gtest/gtest.h>

namespace {

using zv::ui::Colour;
using zv::ui::Rect;

QColor PixelAt(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// A slider as the device configuration dialog shows it: 0..100 with ticks every 10.
class GradientSliderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slider.setRange(0, 100);
    slider.setTickPosition(QSlider::TicksBelow);
    slider.setTickInterval(10);
    slider.resize(320, 40);
    slider.setValue(50);
  }

  // The slider as painted, at one pixel per logical pixel.
  QImage Grab() { return slider.grab().toImage().convertToFormat(QImage::Format_RGB32); }

  // The thumb's rectangle as the style lays it out.
  QRect Thumb() {
    QStyleOptionSlider option;
    option.initFrom(&slider);
    option.orientation = Qt::Horizontal;
    option.minimum = slider.minimum();
    option.maximum = slider.maximum();
    option.sliderPosition = slider.value();
    option.sliderValue = slider.value();
    option.tickPosition = slider.tickPosition();
    option.tickInterval = slider.tickInterval();
    return slider.style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, &slider);
  }

  zv::ui::CXSliderCtrl slider;
};

TEST_F(GradientSliderTest, PaintsTheDefaultGradientInTheChannelWithTheThumbOverIt) {
  const Rect channel = slider.ChannelRect();
  ASSERT_GT(channel.Width(), 200);
  ASSERT_GT(channel.Height(), 2);
  slider.setValue(70);  // the thumb clear of the places probed below
  const QImage image = Grab();
  zvtest::SaveScreenshot(slider, "ui", "gradient-slider", "default");

  const int y = (channel.top + channel.bottom) / 2;
  const int width = channel.Width();
  // Blue is reached at 5 percent, green at 35; from there the channel fades back to red at its right end.
  const QColor green = PixelAt(image, channel.left + width * 35 / 100, y);
  EXPECT_GT(green.green(), 200);
  EXPECT_LT(green.red(), 60);
  const QColor nearEnd = PixelAt(image, channel.right - 3, y);
  EXPECT_GT(nearEnd.red(), 200);
  EXPECT_LT(nearEnd.green(), 40);
  EXPECT_EQ(PixelAt(image, channel.left, y), QColor(0xC8, 0xC8, 0xC8));    // the frame's left edge
  EXPECT_EQ(PixelAt(image, channel.right - 1, y), QColor(0x5A, 0x5A, 0x5A));  // and its right edge
}

TEST_F(GradientSliderTest, PaintsTheOwnersStopsAndLetsTheStyleDrawTheThumbOnTop) {
  slider.ClearStops();
  slider.AddStop(Colour::Rgb(255, 0, 0), 10);
  slider.AddStop(Colour::Rgb(0, 255, 0), 50);
  slider.setValue(30);
  ASSERT_EQ(slider.Stops().size(), 2u);
  const Rect channel = slider.ChannelRect();
  const QImage image = Grab();
  zvtest::SaveScreenshot(slider, "ui", "gradient-slider", "owner-stops");

  const int y = (channel.top + channel.bottom) / 2;
  const int width = channel.Width();
  EXPECT_EQ(PixelAt(image, channel.left + width * 5 / 100, y), QColor(255, 0, 0));
  const QColor green = PixelAt(image, channel.left + width * 50 / 100, y);
  EXPECT_GT(green.green(), 240);
  EXPECT_LT(green.red(), 15);
  // The thumb covers the channel where it stands: its middle is not a gradient colour.
  const QRect thumb = Thumb();
  ASSERT_TRUE(thumb.isValid());
  const QColor underThumb = PixelAt(image, thumb.center().x(), y);
  EXPECT_FALSE(underThumb.blue() == 0 && (underThumb.red() == 255 || underThumb.green() > 100))
      << underThumb.name().toStdString();
}

TEST_F(GradientSliderTest, WithoutStopsLeavesTheChannelUnpainted) {
  slider.ClearStops();
  slider.setValue(100);
  const Rect channel = slider.ChannelRect();
  const QImage image = Grab();
  zvtest::SaveScreenshot(slider, "ui", "gradient-slider", "no-stops");
  const int y = (channel.top + channel.bottom) / 2;
  EXPECT_EQ(PixelAt(image, channel.left + channel.Width() / 3, y), slider.palette().color(QPalette::Window));
}

}  // namespace
