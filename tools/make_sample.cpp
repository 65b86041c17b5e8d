// Writes the example host's sample image: an EAN-13 symbol drawn from its module
// layout at 3 pixels per module, slightly rotated and anti-aliased, as a grey PNG.
//   make_sample OUTPUT.png
#include <cmath>
#include <cstdio>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "native-core/ean.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
    return 2;
  }
  const uint8_t digits[13] = {4, 0, 0, 6, 3, 8, 1, 3, 3, 3, 9, 3, 1};
  const auto modules = barcode_research_core::ean::encode(std::span<const uint8_t, 13>(digits, 13));
  const int width = 420, height = 260;
  const double module_px = 3.0, bar_height = 60.0, angle = 4.0 * M_PI / 180.0;
  const double cx = width / 2.0, cy = height / 2.0;
  std::vector<float> canvas(size_t(width) * height, 0.0f);
  const int ss = 4;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double acc = 0;
      for (int sy = 0; sy < ss; ++sy) {
        for (int sx = 0; sx < ss; ++sx) {
          double px = x + (sx + 0.5) / ss - cx, py = y + (sy + 0.5) / ss - cy;
          // Rotate back into symbol coordinates (modules across, modules along).
          double u = (std::cos(angle) * px + std::sin(angle) * py) / module_px + 47.5;
          double v = (-std::sin(angle) * px + std::cos(angle) * py) / module_px;
          bool dark = u >= 0 && u < 95 && std::fabs(v) < bar_height / 2 && modules[size_t(u)] > 0.5f;
          acc += dark ? 25.0 : 225.0;
        }
      }
      canvas[size_t(y) * width + x] = float(acc / (ss * ss));
    }
  }
  std::vector<unsigned char> bytes(canvas.size());
  for (size_t i = 0; i < canvas.size(); ++i) {
    float v = std::nearbyint(canvas[i]);
    bytes[i] = static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
  if (!stbi_write_png(argv[1], width, height, 1, bytes.data(), width)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
