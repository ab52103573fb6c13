// Colours as the windows keep them: COLORREF values 0x00BBGGRR, red in the low byte, no alpha.
#pragma once

#include "platform/base/win_types.h"

#include <cstdint>

using COLORREF = DWORD;

namespace zv::ui {

struct Colour {
  COLORREF ref = 0;

  static constexpr Colour Rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    return Colour{static_cast<COLORREF>(red) | static_cast<COLORREF>(green) << 8 | static_cast<COLORREF>(blue) << 16};
  }
  constexpr std::uint8_t Red() const { return static_cast<std::uint8_t>(ref); }
  constexpr std::uint8_t Green() const { return static_cast<std::uint8_t>(ref >> 8); }
  constexpr std::uint8_t Blue() const { return static_cast<std::uint8_t>(ref >> 16); }
  bool operator==(const Colour&) const = default;
};

}  // namespace zv::ui
