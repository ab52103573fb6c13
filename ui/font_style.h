// The variants of the window's font that the custom controls draw and measure text in.
#pragma once

namespace zv::ui {

struct FontStyle {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool script = false;  // superscript or subscript: seven tenths of the height
  bool operator==(const FontStyle&) const = default;
};

}  // namespace zv::ui
