/*
 * Appends each paint call to the list of its kind; colour lookups use the fills alone, not lines
 * or texts.
 */
#include "ui/testsupport/recording_canvas.h"

namespace zvtest {

void RecordingCanvas::FillSolid(const zv::ui::Rect& rect, zv::ui::Colour colour) { fills.push_back({rect, colour}); }

void RecordingCanvas::DrawLine(zv::ui::Point from, zv::ui::Point to, zv::ui::Colour colour) {
  lines.push_back({from, to, colour});
}

void RecordingCanvas::DrawText(zv::ui::Point origin, std::u16string_view text, const zv::ui::FontStyle& style,
                               zv::ui::Colour colour) {
  texts.push_back({origin, std::u16string(text), style, colour});
}

std::optional<zv::ui::Colour> RecordingCanvas::ColourAt(int x, int y) const {
  // Newest first, because a later fill covers an earlier one.
  for (auto it = fills.rbegin(); it != fills.rend(); ++it) {
    const zv::ui::Rect& r = it->rect;
    // Right and bottom are exclusive: left 0 and right 10 cover x from 0 to 9.
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) return it->colour;
  }
  return std::nullopt;
}

}  // namespace zvtest
