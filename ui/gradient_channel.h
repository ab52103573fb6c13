// The channel of the gradient slider: a colour gradient through the owner's stops, so that where the thumb
// sits tells at a glance whether a value is advisable.
#pragma once

#include "ui/canvas.h"
#include "ui/colour.h"
#include "ui/geometry.h"

#include <vector>

namespace zv::ui {

struct ColourStop {
  Colour colour;
  int percent = 0;  // along the channel's length; above 100 lies beyond its end
  bool operator==(const ColourStop&) const = default;
};

// Blue at 5, cyan at 15, yellow at 25, green at 35 percent.
std::vector<ColourStop> DefaultColourStops();

// Per channel (a x (100 - p) + b x p) / 100; p = 0 gives a, p = 100 gives b.
Colour BlendColour(Colour a, Colour b, int p);

// Solid strips of a twentieth of the width (at least 3 pixels) from `a` at the left edge towards `b` at the
// right edge, each in the colour of its middle.
void DrawGradient(Canvas& canvas, const Rect& rect, Colour a, Colour b);

// The whole channel: red at the left edge, through every stop in the owner's order, back to red at the right
// edge, then a one-pixel sunken frame. A stop beyond the end ends the painting there in the colour reached at
// the end. No stops: nothing is painted.
void DrawChannel(Canvas& canvas, const Rect& channel, const std::vector<ColourStop>& stops);

// The channel within the rectangle the style gives the slider's groove: 5 pixels in from its left and right.
Rect ChannelRect(const Rect& groove);

}  // namespace zv::ui
