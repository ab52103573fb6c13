// A canvas for tests: keeps everything painted on it, in order, and answers which colour a pixel ended up with.
#pragma once

#include "ui/canvas.h"

#include <optional>
#include <string>
#include <vector>

namespace zvtest {

class RecordingCanvas final : public zv::ui::Canvas {
 public:
  struct Fill {
    zv::ui::Rect rect;
    zv::ui::Colour colour;
    bool operator==(const Fill&) const = default;
  };
  struct Line {
    zv::ui::Point from;
    zv::ui::Point to;
    zv::ui::Colour colour;
    bool operator==(const Line&) const = default;
  };
  struct Text {
    zv::ui::Point origin;
    std::u16string text;
    zv::ui::FontStyle style;
    zv::ui::Colour colour;
    bool operator==(const Text&) const = default;
  };

  void FillSolid(const zv::ui::Rect& rect, zv::ui::Colour colour) override;
  void DrawLine(zv::ui::Point from, zv::ui::Point to, zv::ui::Colour colour) override;
  void DrawText(zv::ui::Point origin, std::u16string_view text, const zv::ui::FontStyle& style,
                zv::ui::Colour colour) override;

  // The colour of the last fill that covers the pixel; nullopt where nothing was filled.
  std::optional<zv::ui::Colour> ColourAt(int x, int y) const;

  std::vector<Fill> fills;
  std::vector<Line> lines;
  std::vector<Text> texts;
};

}  // namespace zvtest
