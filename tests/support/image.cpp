/*
 * Turns float canvases and existing images into byte images with a chosen channel count and row
 * stride. to_image and convert get their buffer from make_image, which settles the row layout, and
 * then write it pixel by pixel. to_image and to_grey_bytes round through the same quantise, so a
 * canvas yields equal grey levels either way.
 */
#include "support/image.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

// The PNG reader's one definition, here in the base helpers so that every test program
// that loads a fixture links it.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO_WARNINGS
#include <stb/stb_image.h>

namespace dravik_test {

Image make_image(uint32_t width, uint32_t height, uint32_t channels, size_t stride, uint8_t fill) {
  Image img;
  img.width = width;
  img.height = height;
  img.channels = channels;
  img.stride = stride ? stride : size_t(width) * channels;
  if (img.stride < size_t(width) * channels) throw std::invalid_argument("stride too short");
  // Padding after each row keeps 0xA5, since the fill below covers only the pixels.
  img.pixels.assign(img.stride * height, 0xA5);
  for (uint32_t y = 0; y < height; ++y) std::fill_n(img.row(y), size_t(width) * channels, fill);
  return img;
}

static uint8_t quantise(float v) {
  float r = std::nearbyint(v);
  // Written as a negation so that NaN also becomes 0 and never reaches the cast.
  if (!(r >= 0.0f)) return 0;
  if (r > 255.0f) return 255;
  return static_cast<uint8_t>(r);
}

Image to_image(const Canvas& canvas, uint32_t channels, size_t stride, uint8_t alpha) {
  Image img = make_image(canvas.width, canvas.height, channels, stride, 0);
  for (uint32_t y = 0; y < canvas.height; ++y) {
    for (uint32_t x = 0; x < canvas.width; ++x) {
      uint8_t g = quantise(canvas.at(x, y));
      for (uint32_t c = 0; c < channels; ++c) img.at(x, y, c) = (c == 3) ? alpha : g;
    }
  }
  return img;
}

std::vector<uint8_t> to_grey_bytes(const Canvas& canvas) {
  std::vector<uint8_t> out(canvas.v.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = quantise(canvas.v[i]);
  return out;
}

Image convert(const Image& image, uint32_t channels, size_t stride) {
  Image out = make_image(image.width, image.height, channels, stride, 0);
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      uint8_t g;
      if (image.channels == 1) {
        g = image.at(x, y);
      } else {
        // The weights add up to 256, so white stays white: 255 * 256 >> 8 is 255.
        g = static_cast<uint8_t>((77u * image.at(x, y, 0) + 150u * image.at(x, y, 1) + 29u * image.at(x, y, 2)) >> 8);
      }
      for (uint32_t c = 0; c < channels; ++c) {
        // Colour survives only between images of three or more channels; a fourth channel is set
        // to 255, not copied.
        if (channels >= 3 && image.channels >= 3 && c < 3) out.at(x, y, c) = image.at(x, y, c);
        else out.at(x, y, c) = (c == 3) ? 255 : g;
      }
    }
  }
  return out;
}

}  // namespace dravik_test
