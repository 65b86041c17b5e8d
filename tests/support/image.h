// Test images: 8-bit pixel buffers of any channel count and row stride, and a float
// grey canvas on which symbols are rendered before they are quantised.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace dravik_test {

// An 8-bit image with 1, 3 or 4 channels and a row stride of at least width × channels.
struct Image {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 1;
  size_t stride = 0;
  std::vector<uint8_t> pixels;

  uint8_t* row(uint32_t y) { return pixels.data() + y * stride; }
  const uint8_t* row(uint32_t y) const { return pixels.data() + y * stride; }
  uint8_t& at(uint32_t x, uint32_t y, uint32_t c = 0) { return pixels[y * stride + x * channels + c]; }
  uint8_t at(uint32_t x, uint32_t y, uint32_t c = 0) const { return pixels[y * stride + x * channels + c]; }
};

// A blank image filled with `fill` in every channel; stride 0 means tightly packed.
// Padding bytes between rows are set to 0xA5 so that reads of them show up in tests.
Image make_image(uint32_t width, uint32_t height, uint32_t channels = 1, size_t stride = 0,
                 uint8_t fill = 255);

// A grey canvas of float values (0 black, 255 white).
struct Canvas {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<float> v;

  Canvas() = default;
  Canvas(uint32_t w, uint32_t h, float fill = 255.0f) : width(w), height(h), v(size_t(w) * h, fill) {}
  float& at(uint32_t x, uint32_t y) { return v[size_t(y) * width + x]; }
  float at(uint32_t x, uint32_t y) const { return v[size_t(y) * width + x]; }
};

// Quantises a canvas (rounded, clamped to 0..255) into an image. With 3 or 4 channels the
// grey value goes into every colour channel (the fourth channel gets `alpha`).
Image to_image(const Canvas& canvas, uint32_t channels = 1, size_t stride = 0, uint8_t alpha = 255);

// The tightly packed grey bytes of a canvas.
std::vector<uint8_t> to_grey_bytes(const Canvas& canvas);

// Copies an image into another channel count or stride (grey is replicated into colour;
// colour becomes grey by (77 R + 150 G + 29 B) >> 8).
Image convert(const Image& image, uint32_t channels, size_t stride = 0);

}  // namespace dravik_test
