// The window icon renderings made at build time: every size present, small
// enough for the window manager's property, and the whole artwork drawn (a
// renderer that skips a filter it does not know leaves only the dark tile).
// Built only with the app (the renderer needs gdk-pixbuf).
#include "shell/window_icons.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace trellick::shell {
namespace {

struct Pixel {
  int r, g, b, a;
};

Pixel pixel_at(const WindowIconImage& image, int x, int y) {
  const unsigned char* p = image.rgba + (static_cast<size_t>(y) * image.size + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

TEST(WindowIcons, EverySizeOnceSmallestFirstAndSmallInAll) {
  auto images = window_icon_images();
  ASSERT_EQ(images.size(), kWindowIconSizes.size());
  size_t bytes = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    EXPECT_EQ(images[i].size, kWindowIconSizes[i]);
    if (i > 0) {
      EXPECT_GT(images[i].size, images[i - 1].size);
    }
    bytes += static_cast<size_t>(images[i].size) * images[i].size * 4;
  }
  EXPECT_LE(bytes, 128u * 1024u);
}

TEST(WindowIcons, EachSizeShowsTheTileTheRingAndTheKey) {
  for (const WindowIconImage& image : window_icon_images()) {
    SCOPED_TRACE("size " + std::to_string(image.size));
    const int n = image.size;
    // Transparent outside the rounded square, opaque in its middle.
    EXPECT_EQ(pixel_at(image, 0, 0).a, 0);
    EXPECT_EQ(pixel_at(image, n - 1, n - 1).a, 0);
    EXPECT_EQ(pixel_at(image, n / 2, n / 2).a, 255);
    if (n < 32) continue;  // below that the ring and key blur into the tile
    int light = 0, blue = 0;
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        Pixel p = pixel_at(image, x, y);
        if (p.a < 250) continue;
        if (p.r > 200 && p.g > 200 && p.b > 200) ++light;              // the key
        if (p.b > 200 && p.r < 140 && p.g > 110 && p.g < 190) ++blue;  // the ring
      }
    }
    EXPECT_GT(light, n * n / 200);
    EXPECT_GT(blue, n * n / 50);
  }
}

}  // namespace
}  // namespace trellick::shell
