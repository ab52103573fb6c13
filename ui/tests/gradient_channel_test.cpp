/*
 * Checks the arithmetic of a gradient channel from single colour mixes up to the whole framed bar.
 * DrawChannel turns percent stops into pixel positions and paints a gradient between neighbours,
 * starting from red and fading back to red after the last stop. DrawGradient cuts such a segment
 * into strips and colours each through BlendColour, and a 3D frame goes round the result. A
 * recording canvas keeps the fills, so the tests can ask for the colour at a pixel. Integer
 * division truncates at each stage, and the expected values depend on it.
 */
#include "ui/gradient_channel.h"

#include "ui/testsupport/recording_canvas.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

using zv::ui::Colour;
using zv::ui::ColourStop;
using zv::ui::Rect;
using zvtest::RecordingCanvas;

constexpr Colour kRed = Colour::Rgb(255, 0, 0);
constexpr Colour kGreen = Colour::Rgb(0, 255, 0);
constexpr Colour kBlue = Colour::Rgb(0, 0, 255);
constexpr Colour kYellow = Colour::Rgb(255, 255, 0);
constexpr Colour kLightGrey = Colour::Rgb(0xC8, 0xC8, 0xC8);
constexpr Colour kDarkGrey = Colour::Rgb(0x5A, 0x5A, 0x5A);

// A channel 200 pixels wide and 10 high; the middle row is clear of the frame.
constexpr Rect kChannel{0, 0, 200, 10};
constexpr int kMiddleRow = 5;

// Both weighted parts are added before the one division. Mixing 10 and 110 at 25 percent gives
// (750 + 2750) / 100 = 35, where dividing each part first would give 7 + 27 = 34. Red to blue at
// 50 gives 127 for both, so the two halves do not add up to 255.
TEST(BlendColour, MixesEachChannelApartWithIntegerDivision) {
  struct Case {
    Colour a, b;
    int p;
    Colour expected;
  } cases[] = {
      {kRed, kBlue, 0, kRed},
      {kRed, kBlue, 100, kBlue},
      {kRed, kBlue, 50, Colour::Rgb(127, 0, 127)},
      {Colour::Rgb(255, 255, 255), Colour::Rgb(0, 0, 0), 1, Colour::Rgb(252, 252, 252)},
      {Colour::Rgb(10, 20, 30), Colour::Rgb(110, 220, 130), 25, Colour::Rgb(35, 70, 55)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zv::ui::BlendColour(c.a, c.b, c.p), c.expected) << c.p;
  }
}

TEST(BlendColour, CarriesNoAlphaByte) {
  // The top byte is cleared even when both inputs carry it, so blended values compare equal to
  // plain RGB colours.
  EXPECT_EQ(zv::ui::BlendColour(Colour{0xFF123456}, Colour{0xFF123456}, 40).ref, 0x00123456u);
}

TEST(DefaultColourStops, AreBlueCyanYellowGreenAtFiveToThirtyFivePercent) {
  const std::vector<ColourStop> expected{
      {Colour{0xFF0000}, 5}, {Colour{0xFFFF00}, 15}, {Colour{0x00FFFF}, 25}, {Colour{0x00FF00}, 35}};
  EXPECT_EQ(zv::ui::DefaultColourStops(), expected);
  EXPECT_EQ(Colour{0xFF0000}, kBlue);  // COLORREF keeps red in the low byte
}

TEST(ChannelRect, IsTheGrooveFivePixelsInOnTheLeftAndRight) {
  EXPECT_EQ(zv::ui::ChannelRect({10, 3, 110, 9}), (Rect{15, 3, 105, 9}));
}

// The strip is width / 20, raised to 3 when smaller, and the last one takes what is left. For 215
// that is 21 strips of 10 and one of 5; for 40 the quotient 2 becomes 3, giving 13 strips and one
// of 1.
TEST(DrawGradient, UsesATwentiethOfTheWidthPerStripButAtLeastThreePixels) {
  struct Case {
    int width;
    int strip;
    int lastStrip;
  } cases[] = {{40, 3, 1}, {59, 3, 2}, {60, 3, 3}, {80, 4, 4}, {210, 10, 10}, {215, 10, 5}, {1, 3, 1}};
  for (const Case& c : cases) {
    RecordingCanvas canvas;
    zv::ui::DrawGradient(canvas, {7, 2, 7 + c.width, 8}, kRed, kGreen);
    ASSERT_FALSE(canvas.fills.empty()) << c.width;
    int nextLeft = 7;
    for (size_t i = 0; i < canvas.fills.size(); ++i) {
      const Rect& strip = canvas.fills[i].rect;
      // Each strip starts where the last one ended, so neither gaps nor overlaps pass.
      EXPECT_EQ(strip.left, nextLeft) << c.width;
      EXPECT_EQ(strip.Width(), i + 1 == canvas.fills.size() ? c.lastStrip : c.strip) << c.width << " strip " << i;
      EXPECT_EQ(strip.top, 2);
      EXPECT_EQ(strip.bottom, 8);
      nextLeft = strip.right;
    }
    EXPECT_EQ(nextLeft, 7 + c.width);
  }
}

TEST(DrawGradient, ColoursEachStripByItsMiddle) {
  RecordingCanvas canvas;
  zv::ui::DrawGradient(canvas, {20, 0, 100, 10}, kRed, kGreen);  // strips of 4
  // (22 - 20) * 100 / 80 truncates to 2 percent, so red is 255 * 98 / 100 = 249 and green 255 * 2
  // / 100 = 5.
  EXPECT_EQ(canvas.fills.front().colour, Colour::Rgb(249, 5, 0));  // middle 22: 2 percent
  EXPECT_EQ(canvas.fills.back().colour, Colour::Rgb(7, 247, 0));   // middle 98: 97 percent
}

TEST(DrawGradient, AnEmptyRectangleDrawsNothing) {
  for (const Rect rect : {Rect{50, 0, 50, 10}, Rect{60, 0, 50, 10}}) {
    RecordingCanvas canvas;
    zv::ui::DrawGradient(canvas, rect, kRed, kGreen);
    EXPECT_TRUE(canvas.fills.empty());
  }
}

struct Probe {
  int x;
  Colour expected;
};

struct ChannelCase {
  std::string name;
  std::vector<ColourStop> stops;
  std::vector<Probe> probes;  // on the middle row of kChannel
};

TEST(DrawChannel, PaintsFromRedThroughTheStopsAndBackToRedWithinTheChannel) {
  // Stops past the right edge are replaced by the colour reached there. Green at 400 percent is a
  // quarter reached at 100, so the bar fades to (191, 63, 0). From green at 50 to blue at 150 it
  // is halfway, (0, 127, 127), and yellow at 300 never shows. With the default stops the first
  // segment is 10 pixels wide in strips of 3, so x 1 lies at 10 percent between red and blue.
  // Probes keep to 1..198 because columns 0 and 199 belong to the frame.
  const ChannelCase cases[] = {
      {"red to 10, fading to green at 50, back to red",
       {{kRed, 10}, {kGreen, 50}},
       {{1, kRed}, {19, kRed},                                    // red up to 10 percent
        {21, Colour::Rgb(249, 5, 0)}, {98, Colour::Rgb(7, 247, 0)},  // red to green over 20..100
        {101, Colour::Rgb(5, 249, 0)}, {198, Colour::Rgb(247, 7, 0)}}},  // green back to red over 100..200
      {"a first stop at 400 percent fades to a quarter of the way",
       {{kGreen, 400}},
       {{1, Colour::Rgb(253, 1, 0)}, {198, Colour::Rgb(192, 61, 0)}}},
      {"later stops beyond the end end the painting at the right edge",
       {{kGreen, 50}, {kBlue, 150}, {kYellow, 300}},
       {{99, Colour::Rgb(7, 247, 0)}, {101, Colour::Rgb(0, 252, 2)}, {198, Colour::Rgb(0, 130, 123)}}},
      {"a stop at 100 percent leaves no final segment",
       {{kGreen, 100}},
       {{198, Colour::Rgb(7, 247, 0)}}},
      {"a stop before the start is taken at the start",
       {{kGreen, -50}, {kBlue, 50}},
       {{1, Colour::Rgb(0, 249, 5)}, {101, Colour::Rgb(5, 0, 249)}}},
      {"default stops",
       zv::ui::DefaultColourStops(),
       {{1, Colour::Rgb(229, 0, 25)}, {8, Colour::Rgb(76, 0, 178)}, {31, Colour::Rgb(12, 255, 242)}, {198, Colour::Rgb(249, 5, 0)}}},
  };
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingCanvas canvas;
    zv::ui::DrawChannel(canvas, kChannel, c.stops);
    for (const Probe& probe : c.probes) {
      EXPECT_EQ(canvas.ColourAt(probe.x, kMiddleRow), probe.expected) << "x " << probe.x;
    }
    // Rounding stops to pixels must leave no unpainted column between segments.
    for (int x = kChannel.left; x < kChannel.right; ++x) {
      EXPECT_TRUE(canvas.ColourAt(x, kMiddleRow).has_value()) << "gap at x " << x;
    }
    for (const RecordingCanvas::Fill& fill : canvas.fills) {
      EXPECT_GE(fill.rect.left, kChannel.left);
      EXPECT_LE(fill.rect.right, kChannel.right);
    }
  }
}

TEST(DrawChannel, FramesTheChannelLightOnTopAndLeftAndDarkOnBottomAndRight) {
  RecordingCanvas canvas;
  zv::ui::DrawChannel(canvas, kChannel, {{kGreen, 50}});
  EXPECT_EQ(canvas.ColourAt(0, 0), kLightGrey);
  EXPECT_EQ(canvas.ColourAt(100, 0), kLightGrey);
  EXPECT_EQ(canvas.ColourAt(0, kMiddleRow), kLightGrey);
  EXPECT_EQ(canvas.ColourAt(199, kMiddleRow), kDarkGrey);
  EXPECT_EQ(canvas.ColourAt(100, 9), kDarkGrey);
  // The top right corner is shared by a light and a dark edge, and the dark one wins.
  EXPECT_EQ(canvas.ColourAt(199, 0), kDarkGrey);
}

// Nothing at all is recorded, so the frame is left out too when there are no stops or the channel
// is empty or reversed.
TEST(DrawChannel, PaintsNothingWithoutStopsOrWithoutRoom) {
  struct Case {
    Rect channel;
    std::vector<ColourStop> stops;
  } cases[] = {
      {kChannel, {}},
      {{50, 0, 50, 10}, {{kGreen, 50}}},
      {{60, 0, 50, 10}, {{kGreen, 50}, {kBlue, 150}}},
  };
  for (const Case& c : cases) {
    RecordingCanvas canvas;
    zv::ui::DrawChannel(canvas, c.channel, c.stops);
    EXPECT_TRUE(canvas.fills.empty());
  }
}

// Percent times width, and the distance between INT_MIN and INT_MAX, do not fit in an int. The
// extremes must still keep the fills inside the channel and paint its centre.
TEST(DrawChannel, TakesAnyPercentWithoutOverflow) {
  const std::vector<std::vector<ColourStop>> lists{
      {{kGreen, INT_MAX}},
      {{kGreen, INT_MIN}, {kBlue, INT_MAX}},
      {{kGreen, INT_MIN}},
      {{kGreen, 100}, {kBlue, INT_MAX}},
  };
  for (const auto& stops : lists) {
    RecordingCanvas canvas;
    zv::ui::DrawChannel(canvas, kChannel, stops);
    for (const RecordingCanvas::Fill& fill : canvas.fills) {
      EXPECT_GE(fill.rect.left, kChannel.left);
      EXPECT_LE(fill.rect.right, kChannel.right);
    }
    EXPECT_TRUE(canvas.ColourAt(100, kMiddleRow).has_value());
  }
}

}  // namespace
