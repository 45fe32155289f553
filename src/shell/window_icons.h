#pragma once
// The window icon as the window manager gets it: the artwork of
// build/icon.svg rendered at the sizes docks, task bars and window switchers
// show, when the program was built (tools/render_window_icons.cpp). GTK-free.

#include <array>
#include <span>

namespace trellick::shell {

inline constexpr std::array<int, 6> kWindowIconSizes = {16, 24, 32, 48, 64, 128};

struct WindowIconImage {
  int size;                   // width and height in pixels
  const unsigned char* rgba;  // size * size pixels, 8-bit RGBA, straight alpha, no row padding
};

// One image per entry of kWindowIconSizes, in that order.
std::span<const WindowIconImage> window_icon_images();

}  // namespace trellick::shell
