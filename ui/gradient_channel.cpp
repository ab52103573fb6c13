/*
 * Paints a horizontal channel whose colour runs from red through a list of percent stops and back
 * to red, then frames it. DrawChannel makes a segment of each stop and passes it to DrawGradient,
 * which fills narrow strips in colours from BlendColour. The frame is drawn last because it lies
 * over the strips' outer pixels. Stops must come in ascending percent order, since each segment
 * begins where the one before it ended.
 */
#include "ui/gradient_channel.h"

#include <algorithm>
#include <cstdint>

namespace zv::ui {

namespace {

constexpr Colour kRed = Colour::Rgb(0xFF, 0, 0);
constexpr Colour kFrameLight = Colour::Rgb(0xC8, 0xC8, 0xC8);
constexpr Colour kFrameDark = Colour::Rgb(0x5A, 0x5A, 0x5A);
constexpr int kChannelInset = 5;
constexpr int kMinStripWidth = 3;

// Needs p from 0 to 100 to stay within a byte. The division truncates: 0 and 255 at p 50 give 127.
std::uint8_t BlendChannel(std::uint8_t a, std::uint8_t b, int p) {
  return static_cast<std::uint8_t>((a * (100 - p) + b * p) / 100);
}

// Where a stop at `percent` (at most 100) lies. Computed in 64 bits so any percent is safe; a stop before
// the channel's start is taken at the start, so nothing is painted left of the channel.
int StopX(const Rect& channel, int percent) {
  const std::int64_t offset = static_cast<std::int64_t>(channel.Width()) * percent / 100;
  return channel.left + static_cast<int>(std::max<std::int64_t>(offset, 0));
}

}  // namespace

std::vector<ColourStop> DefaultColourStops() {
  // These are raw COLORREF values with red in the low byte, so 0xFF0000 is blue and 0x00FFFF is
  // yellow.
  return {{Colour{0xFF0000}, 5}, {Colour{0xFFFF00}, 15}, {Colour{0x00FFFF}, 25}, {Colour{0x00FF00}, 35}};
}

Colour BlendColour(Colour a, Colour b, int p) {
  return Colour::Rgb(BlendChannel(a.Red(), b.Red(), p), BlendChannel(a.Green(), b.Green(), p),
                     BlendChannel(a.Blue(), b.Blue(), p));
}

void DrawGradient(Canvas& canvas, const Rect& rect, Colour a, Colour b) {
  const int width = rect.Width();
  if (width <= 0) return;
  // About twenty strips, with a minimum step of three pixels: width 200 gives 10, width 30 gives 3
  // rather than 1.
  const int stripWidth = std::max(width / 20, kMinStripWidth);
  for (int left = rect.left; left < rect.right; left += stripWidth) {
    const int right = std::min(left + stripWidth, rect.right);
    // Each strip takes the colour at its middle. For a rectangle from 0 to 200 the first strip has
    // 5 * 100 / 200 = 2 percent and the last 97, so neither end shows its pure colour.
    const int middle = (left + right) / 2;
    const Colour colour = BlendColour(a, b, (middle - rect.left) * 100 / width);
    canvas.FillSolid({left, rect.top, right, rect.bottom}, colour);
  }
}

void DrawChannel(Canvas& canvas, const Rect& channel, const std::vector<ColourStop>& stops) {
  if (stops.empty()) return;
  int segmentStart = channel.left;
  int previousPercent = 0;
  Colour previousColour = kRed;
  bool reachedEnd = false;
  for (const ColourStop& stop : stops) {
    if (stop.percent > 100) {
      // The colour this segment would have at the channel's end; 64 bits because percents may be anything.
      const std::int64_t span = static_cast<std::int64_t>(stop.percent) - previousPercent;
      // previousPercent is at most 100 here, so span is at least 1. Between stops at 80 and 120, p
      // is 20 * 100 / 40 = 50.
      const auto p = static_cast<int>((100 - static_cast<std::int64_t>(previousPercent)) * 100 / span);
      DrawGradient(canvas, {segmentStart, channel.top, channel.right, channel.bottom}, previousColour,
                   BlendColour(previousColour, stop.colour, p));
      reachedEnd = true;
      break;
    }
    const int x = StopX(channel, stop.percent);
    DrawGradient(canvas, {segmentStart, channel.top, x, channel.bottom}, previousColour, stop.colour);
    segmentStart = x;
    previousPercent = stop.percent;
    previousColour = stop.colour;
  }
  // After a last stop at exactly 100 this segment has no width and paints nothing.
  if (!reachedEnd) DrawGradient(canvas, {segmentStart, channel.top, channel.right, channel.bottom}, previousColour, kRed);
  DrawFrame3d(canvas, channel, kFrameLight, kFrameDark);
}

Rect ChannelRect(const Rect& groove) {
  // A groove ten pixels wide or less gives an empty rectangle, for which DrawFrame3d paints
  // nothing.
  return {groove.left + kChannelInset, groove.top, groove.right - kChannelInset, groove.bottom};
}

}  // namespace zv::ui
